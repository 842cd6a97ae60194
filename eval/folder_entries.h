/* folder_entries — what a folder of walks holds: its files and its folders,
 * by name, as the layouts' scans (eval_set, casia_set) read them.
 */
#ifndef AMBULO_FOLDER_ENTRIES_H
#define AMBULO_FOLDER_ENTRIES_H

#include <string>
#include <vector>

/* One entry of a folder. */
typedef struct _FOLDER_ENTRY {
  std::string name;
  bool folder = false; /* a folder, else a regular file */
} FOLDER_ENTRY;

/* The regular files and the folders in folder (links followed; anything
 * else, such as a dangling link, is left out, its name into *others when
 * given; hidden entries, whose names start with ".", are left out too),
 * sorted by name. 0, or -1 with *why saying so when folder is missing, is
 * not a folder or cannot be read. */
int list_FOLDER_ENTRIES(const std::string &folder, std::vector<FOLDER_ENTRY> *entries,
                        std::string *why, std::vector<std::string> *others = nullptr);

/* What an entry that is neither a regular file nor a folder is, in words:
 * "a link to nothing", "a FIFO", "a device", ... */
std::string kind_of_FOLDER_ENTRY(const std::string &path);

/* folder + "/" + name, without doubling a slash that ends folder. */
std::string join_FOLDER_PATH(const std::string &folder, const std::string &name);

#endif
