/* help — the three programs' texts, as --help and as manual pages. */
#include "help.h"

#include <cstring>
#include <string>

#include "settings.h"

#ifndef AMBULO_VERSION
#define AMBULO_VERSION "unknown"
#endif

namespace {

/* ---- ambulo ----------------------------------------------------------- */

constexpr const char *kAmbuloSynopsis[] = {
    "ambulo [-v] add SUBJECT SOURCE",
    "ambulo [-v] classify SOURCE",
    "ambulo list [FILE] | repair [FILE]",
    "ambulo remove SUBJECT [FILE] | remove --record OFFSET [FILE]",
    "ambulo settings",
    "ambulo --help | --version",
};
constexpr const char *kAmbuloText[] = {
    "Recognises people by the way they walk. The walkers in SOURCE are separated from the "
    "background and followed; each one's gait cycles are added up into a signature, which add "
    "enrols in avdb.bin under the number SUBJECT and classify compares with the signatures "
    "enrolled before. A window shows the processing (SDL_VIDEODRIVER=dummy runs without one).",
    "SOURCE is a video file (any FFmpeg reads), - for standard input, a network stream "
    "(tcp://, udp://, http://, rtsp://...), a camera (/dev/video0), FORMAT:DEVICE for any "
    "capture device libavdevice knows, a folder of silhouette frames (one PNG a frame), or a "
    "walk file (a numpy array of frames, .pkl or .npy). A live source is followed until it "
    "ends, q, or SIGINT or SIGTERM.",
    "Results go to standard output: add says what it stored, classify prints every enrolled "
    "signature's distance, the three nearest and the answer (\"most likely subject id=3\", or "
    "\"unknown\"). Faults and, with -v, progress go to standard error.",
};
constexpr HELP_ITEM kAmbuloCommands[] = {
    {"add SUBJECT SOURCE",
     "enrol the walker of SOURCE under SUBJECT, a whole number from 1 to 2147483647"},
    {"classify SOURCE", "classify each walker of SOURCE against avdb.bin"},
    {"list [FILE]", "one line a record of avdb.bin (or FILE): subject, name, byte offset, size"},
    {"remove SUBJECT [FILE]", "take every record of SUBJECT out of avdb.bin (or FILE)"},
    {"remove --record OFFSET [FILE]", "take the record at byte OFFSET out"},
    {"repair [FILE]", "keep the whole records of a damaged database, the old file beside it"},
    {"settings",
     "print every key of settings.txt, its value in force and where it came from "
     "(also --settings)"},
};
constexpr HELP_ITEM kAmbuloOptions[] = {
    {"-v, --verbose", "progress lines on standard error, as the key \"verbose 1\""},
    {"-h, --help", "print this help"},
    {"--version", "print the version"},
};
constexpr HELP_ITEM kAmbuloStatus[] = {
    {"0",
     "at least one walker was stored (add) or classified (classify; \"unknown\" is an "
     "answer too)"},
    {"1", "the window library could not start"},
    {"2",
     "a usage error; or nobody was stored or classified, the last line on standard error "
     "saying why (the key \"emptystatus\" changes this number)"},
    {"255",
     "the source could not be opened or decoded, a live source stalled, font1.bmp or "
     "projection.bin could not be used, the database failed, or settings.txt was "
     "refused (a line names each fault)"},
};
constexpr HELP_ITEM kAmbuloFiles[] = {
    {"settings.txt",
     "optional, in the working folder: pairs of a key and a whole number; "
     "\"ambulo settings\" lists the keys"},
    {"avdb.bin",
     "the signature database in the working folder: appended by add, read by "
     "classify"},
    {"projection.bin",
     "optional, in the working folder: signatures are compared through it "
     "(made by ambulo-train)"},
    {"font1.bmp",
     "the window's font: in the working folder, else beside the program, else in "
     "the installed data folder (share/ambulo); with \"original 1\" the working "
     "folder only"},
};
constexpr HELP_SECTION kAmbuloSections[] = {
    {"commands", kAmbuloCommands},
    {"options", kAmbuloOptions},
    {"exit status", kAmbuloStatus},
    {"files", kAmbuloFiles},
};

/* ---- ambulo-eval ------------------------------------------------------ */

constexpr const char *kEvalSynopsis[] = {
    "ambulo-eval [-j N] [--gallery-walk W] [--out DIR] [--strangers DIR2] FOLDER",
    "ambulo-eval --casia-b [--views V,...] [--cross-view] [-j N] [--out DIR] ROOT",
    "ambulo-eval --help | --version",
};
constexpr const char *kEvalText[] = {
    "Enrols walk W (default 1) of every subject in FOLDER (videos named "
    "s<subject>_w<walk>.<ext>, folders of frames named s<subject>_w<walk>) and classifies every "
    "other walk against them, N walks at once, as ambulo add and ambulo classify would. Writes "
    "gallery.bin, results.csv and report.html into DIR. Walks in DIR2 are probes of people who "
    "are not enrolled (for the verification figures). Entries of FOLDER that are not walks are "
    "named on standard error and left out.",
    "With --casia-b, ROOT is laid out as ROOT/<person>/<walk>/<view>/ (001/nm-01/090/). In each "
    "view (or each of the views given) nm-01 to nm-04 of every person are enrolled, and nm-05, "
    "nm-06 (NM), bg-01, bg-02 (BG) and cl-01, cl-02 (CL) are classified against that view's "
    "gallery; a line a view and group gives the rank-1 of the nearest gallery walk.",
    "With --cross-view as well, each view's gallery also answers the probes of every other "
    "view, and all views' galleries together answer every probe: a table a group (rows: gallery "
    "view, columns: probe view) and its mean over the pairs of different views, \"cross-view "
    "NM: 75.5 % (110 pairs)\".",
    "Settings come from settings.txt in the working folder, as for ambulo. Standard output ends "
    "with the summary line \"rank-1: R of N (P %), rank-5: ...\".",
};
constexpr HELP_ITEM kEvalOptions[] = {
    {"-j N", "walks run at once, 1 to 256 (default: the number of cores)"},
    {"--gallery-walk W", "the walk of each subject that is enrolled, 1 to 1000000 (default 1)"},
    {"--out DIR", "where the gallery and the reports go (default eval-out)"},
    {"--strangers DIR2", "a folder of walks of people who are not enrolled"},
    {"--casia-b", "ROOT is CASIA-B's layout, run by its protocol"},
    {"--views V,...", "with --casia-b: only these views, three digits each (090,180)"},
    {"--cross-view", "with --casia-b: every view's gallery against the probes of every view"},
    {"-h, --help", "print this help"},
    {"--version", "print the version"},
};
constexpr HELP_ITEM kEvalStatus[] = {
    {"0", "the set was evaluated"},
    {"1", "it could not be (a line says why; with --casia-b also when nothing was classified)"},
    {"2", "a usage error"},
};
constexpr HELP_SECTION kEvalSections[] = {
    {"options", kEvalOptions},
    {"exit status", kEvalStatus},
};

/* ---- ambulo-train ----------------------------------------------------- */

constexpr const char *kTrainSynopsis[] = {
    "ambulo-train [--casia-b] [--views V,...] [--mirror] [-j N] [--out FILE] ROOT",
    "ambulo-train --help | --version",
};
constexpr const char *kTrainText[] = {
    "Learns a projection of signatures from every walk in ROOT (videos named "
    "s<subject>_w<walk>.<ext>, folders of frames named s<subject>_w<walk>), N walks at once, "
    "and writes it to FILE. Every person needs two walks or more; two people or more are "
    "needed. Entries of ROOT that are not walks are named on standard error and left out.",
    "ambulo and ambulo-eval compare signatures through projection.bin when the working folder "
    "holds one. Settings come from settings.txt in the working folder, as for ambulo.",
};
constexpr HELP_ITEM kTrainOptions[] = {
    {"--casia-b",
     "ROOT is laid out as ROOT/<person>/<walk>/<view>/ (001/nm-01/090/); every "
     "walk of every view is learned from"},
    {"--views V,...", "with --casia-b: only these views (090,180)"},
    {"--mirror",
     "every walk also mirrored (a projection blind to which way walkers face; "
     "without it each walk is turned to face the way most do)"},
    {"-j N", "walks run at once, 1 to 256 (default: the number of cores)"},
    {"--out FILE", "where the projection goes (default projection.bin)"},
    {"-h, --help", "print this help"},
    {"--version", "print the version"},
};
constexpr HELP_ITEM kTrainStatus[] = {
    {"0", "the projection was written"},
    {"1", "nothing was written (a line says why)"},
    {"2", "a usage error"},
};
constexpr HELP_SECTION kTrainSections[] = {
    {"options", kTrainOptions},
    {"exit status", kTrainStatus},
};

/* ---- plain text ------------------------------------------------------- */

constexpr int kColumns = 79;

/* text wrapped to kColumns, the first line after `first` (already written,
 * `at` columns wide), the others indented by indent. */
void wrap(FILE *out, const char *text, int at, int indent) {
  int col = at;
  bool line_start = true;
  for (const char *p = text; *p;) {
    while (*p == ' ') p++;
    const char *end = p;
    while (*end && *end != ' ') end++;
    const int len = (int)(end - p);
    if (len == 0) break;
    if (!line_start && col + 1 + len > kColumns) {
      fprintf(out, "\n%*s", indent, "");
      col = indent;
      line_start = true;
    }
    if (!line_start) {
      fputc(' ', out);
      col++;
    }
    fwrite(p, 1, (size_t)len, out);
    col += len;
    line_start = false;
    p = end;
  }
  fputc('\n', out);
}

/* ---- roff ------------------------------------------------------------- */

/* Text for roff: backslashes and hyphens escaped, a leading dot or quote
 * kept from being taken as a request. */
std::string roff(const char *text) {
  std::string s;
  for (const char *p = text; *p; p++) {
    if (*p == '\\')
      s += "\\e";
    else if (*p == '-')
      s += "\\-";
    else
      s += *p;
  }
  if (!s.empty() && (s[0] == '.' || s[0] == '\'')) s = "\\&" + s;
  return s;
}

std::string upper(const char *text) {
  std::string s = text;
  for (char &c : s) c = (char)toupper((unsigned char)c);
  return s;
}

}  // namespace

const PROGRAM_HELP AMBULO_HELP = {"ambulo",        "recognise people by the way they walk",
                                  kAmbuloSynopsis, kAmbuloText,
                                  kAmbuloSections, true};
const PROGRAM_HELP AMBULO_EVAL_HELP = {"ambulo-eval", "evaluate recognition on a set of walks",
                                       kEvalSynopsis, kEvalText,
                                       kEvalSections, false};
const PROGRAM_HELP AMBULO_TRAIN_HELP = {
    "ambulo-train", "learn a projection of signatures from a set of walks",
    kTrainSynopsis, kTrainText,
    kTrainSections, false};

void write_usage(const PROGRAM_HELP *h, FILE *out) {
  for (size_t i = 0; i < h->synopsis.size(); i++)
    fprintf(out, "%s%s\n", i == 0 ? "usage: " : "       ", h->synopsis[i]);
}

void write_help(const PROGRAM_HELP *h, FILE *out) {
  write_usage(h, out);
  for (const char *paragraph : h->description) {
    fputc('\n', out);
    wrap(out, paragraph, 0, 0);
  }
  for (const HELP_SECTION &s : h->sections) {
    fprintf(out, "\n%s:\n", s.heading);
    int width = 0;
    for (const HELP_ITEM &i : s.items) width = std::max(width, (int)strlen(i.term));
    width = std::min(width, 22);
    for (const HELP_ITEM &i : s.items) {
      const int len = (int)strlen(i.term);
      if (len > width) {
        fprintf(out, "  %s\n%*s", i.term, width + 4, "");
      } else {
        fprintf(out, "  %-*s  ", width, i.term);
      }
      wrap(out, i.text, width + 4, width + 4);
    }
  }
  if (h->settings) {
    fputc('\n', out);
    wrap(out,
         "settings.txt: \"ambulo settings\" lists every key; the manual page (man ambulo) says "
         "what each does.",
         0, 0);
  }
}

void write_version(const PROGRAM_HELP *h, FILE *out) {
  fprintf(out, "%s %s\n", h->name, AMBULO_VERSION);
}

void write_man(const PROGRAM_HELP *h, FILE *out) {
  fprintf(out, ".TH %s 1 \"\" \"%s %s\" \"User Commands\"\n", upper(h->name).c_str(),
          roff(h->name).c_str(), AMBULO_VERSION);
  fprintf(out, ".SH NAME\n%s \\- %s\n", roff(h->name).c_str(), roff(h->summary).c_str());
  fputs(".SH SYNOPSIS\n.nf\n", out);
  for (const char *form : h->synopsis) fprintf(out, "%s\n", roff(form).c_str());
  fputs(".fi\n.SH DESCRIPTION\n", out);
  for (size_t i = 0; i < h->description.size(); i++)
    fprintf(out, "%s%s\n", i ? ".PP\n" : "", roff(h->description[i]).c_str());
  for (const HELP_SECTION &s : h->sections) {
    fprintf(out, ".SH %s\n", upper(s.heading).c_str());
    for (const HELP_ITEM &i : s.items)
      fprintf(out, ".TP\n.B %s\n%s\n", roff(i.term).c_str(), roff(i.text).c_str());
  }
  if (!h->settings) return;
  fputs(
      ".SH SETTINGS\nsettings.txt holds whitespace-separated pairs of a key and a whole number; "
      "later pairs win. A key that is not known is named, with the nearest known key, and "
      "left out; a value that is not a whole number in the key's range refuses the file, "
      "each fault named with its line, and nothing is run. With \"original 1\" the file is "
      "read as the original program read it and every key not given takes its value under "
      "\"original 1\".\n",
      out);
  for (const SETTING_GROUP group : {SETTING_GROUP::USER, SETTING_GROUP::TUNING}) {
    fputs(group == SETTING_GROUP::USER ? ".SS \"The keys a user sets\"\n" : ".SS \"Tuning keys\"\n",
          out);
    for (const SETTING &s : settings_table()) {
      if (s.group != group) continue;
      fprintf(out, ".TP\n.BR %s \" %d..%d\"\n%s (default %d; with \"original 1\": %d)\n",
              roff(s.key).c_str(), s.lo, s.hi, roff(s.help).c_str(), s.fallback, s.original);
    }
  }
}
