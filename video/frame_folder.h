/* frame_folder — a folder of silhouette frames as a source of masks.
 *
 * The frames are the folder's entries but its subfolders (a link to a
 * folder counts as one) and the names that start with "."; each must be a
 * PNG (png_input.h says which of its pixels are the walker), and all have
 * the first frame's size. They come in the natural order of their names:
 * where both names have a run of digits, the runs compare as numbers
 * ("f2.png" before "f10.png", "f007" with "f7"), everything else byte by
 * byte; two names that only differ in zero padding ("f01", "f1") are then
 * ordered byte by byte, so the order is total and the same on every run.
 *
 * Opening lists the folder and reads every frame's header, so that a
 * folder with no frames, a frame that cannot be read or is no PNG, or a
 * frame of another size is refused before anything is run: one line
 * "ambulo: cannot open frame folder ..." names the folder and the file.
 * The frames are then decoded one at a time, as they are asked for, into
 * one mask the source keeps; a frame whose data turns out broken (cut
 * short, failing its checksum) ends the frames (VIDEO_END_DAMAGED) after a
 * line naming it. A folder is not live:
 * it never waits, has no decoding thread and no timeout. A set stop flag
 * (VIDEO_OPTIONS.stop) ends the opening or the frames (VIDEO_END_STOP).
 */
#ifndef AMBULO_FRAME_FOLDER_H
#define AMBULO_FRAME_FOLDER_H

#include <string>
#include <vector>

#include "bit32.h"
#include "video_types.h"

struct FRAME_FOLDER;

/* 1 when name is an existing folder (a link to one too). */
int is_frame_folder(const char *name);

/* The natural order of two frame names: negative, 0 (only for the same
 * name) or positive. */
int compare_frame_names(const char *a, const char *b);

/* The names (not paths) of the frames of folder dir, in order, into
 * *names: 0, or -1 when the folder cannot be read, the reason ("cannot
 * read it (...)") in *message (may be NULL). An entry whose kind cannot be
 * told (a dangling link) is a frame, to be refused when read. */
int list_frame_folder(const char *dir, std::vector<std::string> *names, std::string *message);

/* Opens folder dir as above (opts NULL: no stop flag; the rest of the
 * options do not apply). NULL after the one-line message on standard
 * error, *why (may be NULL) saying VIDEO_END_ERROR, or VIDEO_END_STOP
 * when the stop flag was set. */
FRAME_FOLDER *open_frame_folder(const char *dir, const VIDEO_OPTIONS *opts, VIDEO_END *why);

/* The next frame's mask, owned by the folder and valid until the next call
 * or close, with *number its number (1, 2, ...); NULL at the end (and
 * after it), when end_frame_folder says why. */
const BIT32IMAGE *next_frame_folder(FRAME_FOLDER *folder, long *number);

/* Why the frames ended: VIDEO_END_NONE while they go on, VIDEO_END_STREAM
 * after the last, VIDEO_END_DAMAGED after a broken frame, VIDEO_END_STOP. */
VIDEO_END end_frame_folder(const FRAME_FOLDER *folder);

/* After a broken frame: which, and why, in words ("frame 90 of 180 cannot
 * be read: ..."); "" otherwise. */
const char *damage_frame_folder(const FRAME_FOLDER *folder);

/* Releases everything (NULL: nothing). */
void close_frame_folder(FRAME_FOLDER *folder);

#endif
