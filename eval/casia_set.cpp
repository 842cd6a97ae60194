/* casia_set — scanning CASIA-B's layout and splitting it by its protocol. */
#include "casia_set.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <tuple>

#include <dirent.h>
#include <sys/stat.h>

#include "array_input.h"
#include "folder_entries.h"

namespace {

/* The walks of the protocol: the gallery's, then each probe group's. */
struct ProtocolWalk {
  int kind, number;
  bool gallery;
};
// The order is by kind, then number, and has an effect: protocol_CASIA_SET walks this table to
// fill its missing list, so that list comes out in the protocol's order without a sort, and
// warnings_CASIA_SET relies on equal walks standing together there.
constexpr ProtocolWalk PROTOCOL[] = {
    {CASIA_NM, 1, true},  {CASIA_NM, 2, true},  {CASIA_NM, 3, true},  {CASIA_NM, 4, true},
    {CASIA_NM, 5, false}, {CASIA_NM, 6, false}, {CASIA_BG, 1, false}, {CASIA_BG, 2, false},
    {CASIA_CL, 1, false}, {CASIA_CL, 2, false},
};

/* Walks of each kind: nm-01 .. nm-06, bg-01 .. bg-02, cl-01 .. cl-02. */
constexpr int WALKS_OF_KIND[CASIA_KINDS] = {6, 2, 2};

/* A person's number from a folder name of digits alone: 1 .. INT_MAX, or 0. */
int person_number(const std::string &name) {
  if (name.empty()) return 0;
  long long v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    // Checked after every digit, so v never exceeds INT_MAX before the next multiplication and
    // cannot overflow a long long. "001" gives 1; "000" gives 0 and so counts as no person.
    if (v > INT_MAX) return 0;
  }
  return (int)v;
}

// Views compare as text, which for names of exactly three digits is also their numeric order.
bool by_subject_kind_number_view(const CASIA_WALK &a, const CASIA_WALK &b) {
  return std::tie(a.subject, a.kind, a.number, a.view) <
         std::tie(b.subject, b.kind, b.number, b.view);
}

// Puts all of one person's walks in a view side by side. protocol_CASIA_SET needs that to list
// each person without a gallery once.
bool by_view_subject_kind_number(const CASIA_WALK &a, const CASIA_WALK &b) {
  return std::tie(a.view, a.subject, a.kind, a.number) <
         std::tie(b.view, b.subject, b.kind, b.number);
}

/* The walk of a leaf folder: the one walk file (.pkl, .npy) it holds, or
 * else the folder itself, a folder of frames. Only names are read, and
 * the walk files' kinds. */
std::string walk_of_leaf(const std::string &leaf) {
  DIR *d = opendir(leaf.c_str());
  if (!d) return leaf; /* the source says why when it is opened */
  std::vector<std::string> files;
  while (const dirent *e = readdir(d)) {
    // The test for a leading dot also drops the "." and ".." entries that readdir returns.
    if (e->d_name[0] == '.' || !names_ARRAY_FILE(e->d_name)) continue;
    struct stat st;
    const std::string path = join_FOLDER_PATH(leaf, e->d_name);
    // stat follows links, so a link to a regular file counts as a walk file, while a folder named
    // like one does not.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  closedir(d);
  // With two walk files neither can be preferred, so the leaf is taken as a folder of frames, just
  // as when there is none.
  return files.size() == 1 ? files[0] : leaf;
}

std::string join_list(const std::vector<std::string> &items, const char *sep) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? sep : "") + items[i];
  return s;
}

}  // namespace

const char *walk_prefix_CASIA_KIND(int kind) {
  switch (kind) {
    case CASIA_NM:
      return "nm";
    case CASIA_BG:
      return "bg";
    case CASIA_CL:
      return "cl";
    default:
      return "";
  }
}

const char *group_CASIA_KIND(int kind) {
  switch (kind) {
    case CASIA_NM:
      return "NM";
    case CASIA_BG:
      return "BG";
    case CASIA_CL:
      return "CL";
    default:
      return "";
  }
}

int parse_CASIA_WALK_NAME(const char *name, int *kind, int *number) {
  if (!name) return 0;
  for (int k = 0; k < CASIA_KINDS; ++k) {
    const char *prefix = walk_prefix_CASIA_KIND(k);
    // The tests run left to right and stop at the first mismatch, so a name shorter than three
    // characters is not read past its terminator.
    if (name[0] != prefix[0] || name[1] != prefix[1] || name[2] != '-') continue;
    // No two kinds share a prefix, so a bad number ends the search at once. For nm the last digit
    // may be 1 to 6: "nm-06" passes, "nm-07" and "nm-011" do not.
    if (name[3] != '0' || name[4] < '1' || name[4] > '0' + WALKS_OF_KIND[k] || name[5]) return 0;
    if (kind) *kind = k;
    if (number) *number = name[4] - '0';
    return 1;
  }
  return 0;
}

int is_CASIA_VIEW_NAME(const char *name) {
  if (!name) return 0;
  // A terminator is below '0' and returns here, so name[3] is read only after three digits were
  // found.
  for (int i = 0; i < 3; ++i)
    if (name[i] < '0' || name[i] > '9') return 0;
  return name[3] == '\0';
}

int parse_CASIA_VIEWS(const std::string &list, std::vector<std::string> *views) {
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    const std::string v =
        list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // An empty piece is no view name, so "", "000," and "000,,090" all give 0. Views ahead of the
    // bad piece have been appended by then.
    if (!is_CASIA_VIEW_NAME(v.c_str())) return 0;
    views->push_back(v);
    if (comma == std::string::npos) return 1;
    from = comma + 1;
  }
}

std::string walk_name_CASIA_WALK(const CASIA_WALK *w) {
  // The remainder by 100 keeps the number to three characters at most, sign included, so the
  // longest text and its terminator take 7 of the 8 bytes.
  char n[8];
  snprintf(n, sizeof n, "%s-%02d", walk_prefix_CASIA_KIND(w->kind), w->number % 100);
  return n;
}

std::string name_CASIA_WALK(const CASIA_WALK *w) {
  return w->person + "-" + walk_name_CASIA_WALK(w) + "-" + w->view;
}

int scan_CASIA_LAYOUT(CASIA_LAYOUT *l, const std::string &root) {
  *l = CASIA_LAYOUT();
  l->root = root;
  // Starts from a fresh layout so that no half-scanned persons, walks or views remain after an
  // error; the root and the entries ignored so far are kept for reporting.
  auto fail = [l](const std::string &why) {
    CASIA_LAYOUT failed;
    failed.root = l->root;
    failed.ignored = l->ignored;
    failed.error = why;
    *l = failed;
    return -1;
  };
  std::vector<FOLDER_ENTRY> top;
  std::string why;
  if (list_FOLDER_ENTRIES(root, &top, &why) < 0) return fail(why);

  std::vector<std::pair<int, std::string>> persons; /* (number, folder name) */
  for (const FOLDER_ENTRY &e : top) {
    // A plain file gets 0 like a name that is not a number, so both end in the ignored list.
    const int n = e.folder ? person_number(e.name) : 0;
    if (n)
      persons.emplace_back(n, e.name);
    else
      l->ignored.push_back(join_FOLDER_PATH(root, e.name));
  }
  if (persons.empty())
    return fail("no person folder (a name of digits, such as 001) in \"" + root + "\"");
  // Sorting by number first makes folders with the same number neighbours, so comparing each with
  // the next finds "001" and "1", both person 1.
  std::sort(persons.begin(), persons.end());
  for (size_t i = 0; i + 1 < persons.size(); ++i)
    if (persons[i].first == persons[i + 1].first)
      return fail("person " + std::to_string(persons[i].first) + " has two folders in \"" + root +
                  "\": " + persons[i].second + ", " + persons[i + 1].second);

  std::set<std::string> views;
  for (const auto &[subject, person] : persons) {
    // Recorded before any walk is found, so a person with an empty folder still appears and the
    // protocol can report all their walks as missing.
    l->persons.push_back(person);
    const std::string pdir = join_FOLDER_PATH(root, person);
    std::vector<FOLDER_ENTRY> walks;
    if (list_FOLDER_ENTRIES(pdir, &walks, &why) < 0) return fail(why);
    for (const FOLDER_ENTRY &w : walks) {
      // One record serves the whole walk folder: the parse sets kind and number once, and each
      // view below overwrites the other fields before a copy is stored.
      CASIA_WALK walk;
      const std::string wdir = pdir + "/" + w.name;
      if (!w.folder || !parse_CASIA_WALK_NAME(w.name.c_str(), &walk.kind, &walk.number)) {
        l->ignored.push_back(wdir);
        continue;
      }
      std::vector<FOLDER_ENTRY> leaves;
      if (list_FOLDER_ENTRIES(wdir, &leaves, &why) < 0) return fail(why);
      for (const FOLDER_ENTRY &v : leaves) {
        if (!v.folder || !is_CASIA_VIEW_NAME(v.name.c_str())) {
          l->ignored.push_back(wdir + "/" + v.name);
          continue;
        }
        walk.path = walk_of_leaf(wdir + "/" + v.name);
        walk.person = person;
        walk.subject = subject;
        walk.view = v.name;
        l->walks.push_back(walk);
        views.insert(v.name);
      }
    }
  }
  if (l->walks.empty())
    return fail("no walk (<person>/<walk>/<view>, such as 001/nm-01/090) in \"" + root + "\"");
  std::sort(l->walks.begin(), l->walks.end(), by_subject_kind_number_view);
  // The set yields each view once in ascending order, which the binary search in
  // protocol_CASIA_SET requires.
  l->views.assign(views.begin(), views.end());
  return 0;
}

int protocol_CASIA_SET(CASIA_SET *set, const CASIA_LAYOUT *l, std::span<const std::string> views) {
  *set = CASIA_SET();
  // Clears the set before storing the reason. Callers may still build the message from set->views,
  // because the argument is complete before the call begins.
  auto fail = [set](const std::string &why) {
    *set = CASIA_SET();
    set->error = why;
    return -1;
  };
  std::set<std::string> chosen;
  for (const std::string &v : views) {
    if (!std::binary_search(l->views.begin(), l->views.end(), v))
      return fail("view " + v + " is not in \"" + l->root + "\"; its views are " +
                  join_list(l->views, ", "));
    chosen.insert(v);
  }
  if (chosen.empty()) chosen.insert(l->views.begin(), l->views.end());
  set->views.assign(chosen.begin(), chosen.end());

  /* Which walks each person has, and every one of the protocol that is not. */
  std::set<std::tuple<int, int, int, std::string>> present; /* subject, kind, number, view */
  // Walks in views not chosen are left out entirely. Of the rest, nm-01 to nm-04 go to the gallery
  // and everything else, nm-05 and nm-06 included, to the probes.
  for (const CASIA_WALK &w : l->walks) {
    if (!chosen.count(w.view)) continue;
    present.emplace(w.subject, w.kind, w.number, w.view);
    (w.kind == CASIA_NM && w.number <= 4 ? set->gallery : set->probes).push_back(w);
  }
  // Persons by subject, then the protocol's order, then ascending views: this nesting alone gives
  // the missing list its order. A person with no walks adds 10 entries for each view, 20 for two
  // views.
  for (const std::string &person : l->persons) {
    const int subject = person_number(person);
    for (const ProtocolWalk &p : PROTOCOL)
      for (const std::string &view : set->views)
        if (!present.count({subject, p.kind, p.number, view})) {
          CASIA_WALK gone;
          gone.person = person;
          gone.subject = subject;
          gone.kind = p.kind;
          gone.number = p.number;
          gone.view = view;
          set->missing.push_back(gone);
        }
  }
  std::sort(set->gallery.begin(), set->gallery.end(), by_view_subject_kind_number);
  std::sort(set->probes.begin(), set->probes.end(), by_view_subject_kind_number);

  std::set<std::pair<std::string, int>> galleried; /* view, subject */
  for (const CASIA_WALK &g : set->gallery) galleried.emplace(g.view, g.subject);
  // Comparing with the last entry is enough to avoid repeats, since the sort above keeps a
  // person's probes in a view together: six probes of 007 in 090 leave one entry.
  for (const CASIA_WALK &p : set->probes)
    if (!galleried.count({p.view, p.subject}) &&
        (set->ungalleried.empty() || set->ungalleried.back() != std::make_pair(p.person, p.view)))
      set->ungalleried.emplace_back(p.person, p.view);

  if (set->gallery.empty())
    return fail("no gallery walk (nm-01 .. nm-04) in view" +
                std::string(set->views.size() > 1 ? "s " : " ") + join_list(set->views, ", ") +
                " of \"" + l->root + "\"");
  if (set->probes.empty())
    return fail("no probe walk (nm-05, nm-06, bg-01, bg-02, cl-01, cl-02) in view" +
                std::string(set->views.size() > 1 ? "s " : " ") + join_list(set->views, ", ") +
                " of \"" + l->root + "\"");
  return 0;
}

void eval_set_of_CASIA_SET(EVAL_SET *e, const CASIA_SET *set) {
  *e = EVAL_SET();
  std::set<std::pair<std::string, std::string>> strangers(set->ungalleried.begin(),
                                                          set->ungalleried.end());
  // Fills what gallery and probe walks have in common; group and stranger are set only for probes,
  // below.
  auto video = [](const CASIA_WALK &w) {
    EVAL_VIDEO v;
    v.path = w.path;
    v.name = name_CASIA_WALK(&w);
    v.subject = w.subject;
    v.walk = w.number;
    v.view = w.view;
    return v;
  };
  for (const CASIA_WALK &w : set->gallery) e->gallery.push_back(video(w));
  for (const CASIA_WALK &w : set->probes) {
    EVAL_VIDEO v = video(w);
    v.group = group_CASIA_KIND(w.kind);
    v.stranger = strangers.count({w.person, w.view}) > 0;
    e->probes.push_back(v);
  }
}

std::vector<std::string> warnings_CASIA_SET(const CASIA_LAYOUT *l, const CASIA_SET *set,
                                            bool ungalleried) {
  std::vector<std::string> lines;
  for (const std::string &p : l->ignored)
    lines.push_back("ignored \"" + p + "\": not a person, walk or view of the layout");

  /* Missing walks, a line a person: the walks missing in the same views
   * together, in the order of the protocol. */
  const size_t all_views = set->views.size();
  // The index is not advanced here but by the innermost loop, and each pass uses up one person's
  // entries. This works only while the missing list keeps a person's entries together.
  for (size_t i = 0; i < set->missing.size();) {
    const std::string &person = set->missing[i].person;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> by_views;
    while (i < set->missing.size() && set->missing[i].person == person) {
      const CASIA_WALK &w = set->missing[i];
      std::vector<std::string> in;
      // The entry at i always matches itself, so at least one view is taken and the loops always
      // progress. The views come in ascending order, so two walks missing in the same views give
      // equal lists.
      for (; i < set->missing.size() && set->missing[i].person == person &&
             set->missing[i].kind == w.kind && set->missing[i].number == w.number;
           ++i)
        in.push_back(set->missing[i].view);
      // A linear search over a vector keeps the groups in the order first met, which is the
      // protocol's; a map would reorder them by view.
      auto same = std::find_if(by_views.begin(), by_views.end(),
                               [&in](const auto &g) { return g.first == in; });
      if (same == by_views.end()) same = by_views.insert(by_views.end(), {in, {}});
      same->second.push_back(walk_name_CASIA_WALK(&w));
    }
    std::vector<std::string> parts;
    for (const auto &[views, walks] : by_views) {
      // With a single view evaluated its name is printed instead, as "every view" would hide which
      // one was meant.
      const bool every_view = views.size() == all_views && all_views > 1;
      const std::string where = every_view ? "every view" : join_list(views, ", ");
      // A group holding all 10 walks of the table is shortened to one phrase. No other group can
      // exist for that person then, since each walk falls in just one.
      if (walks.size() == std::size(PROTOCOL))
        parts.push_back(every_view ? "every walk missing" : "every walk missing in " + where);
      else
        parts.push_back(join_list(walks, ", ") + " missing in " + where);
    }
    lines.push_back("person " + person + ": " + join_list(parts, "; "));
  }

  for (const auto &[person, view] : set->ungalleried) {
    if (!ungalleried) break;
    std::string line = "person " + person + " has no gallery walk in view " + view +
                       "; its probes count as strangers:";
    // The probes are already sorted by kind and number within a view, so the names follow in that
    // order, such as 007-nm-05-090 before 007-bg-01-090.
    for (const CASIA_WALK &p : set->probes)
      if (p.person == person && p.view == view) line += " " + name_CASIA_WALK(&p);
    lines.push_back(line);
  }
  return lines;
}
