/* folder_entries — listing a folder of walks. */
#include "folder_entries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

int list_FOLDER_ENTRIES(const std::string &folder, std::vector<FOLDER_ENTRY> *entries,
                        std::string *why, std::vector<std::string> *others) {
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  // Tested before ec, since a missing folder may set ec as well and would then get the system's
  // message instead of this one.
  if (st.type() == fs::file_type::not_found) {
    *why = "cannot read folder \"" + folder + "\": no such folder";
    return -1;
  }
  if (ec) {
    *why = "cannot read folder \"" + folder + "\": " + ec.message();
    return -1;
  }
  if (st.type() != fs::file_type::directory) {
    *why = "\"" + folder + "\" is not a folder";
    return -1;
  }
  fs::directory_iterator it(folder, ec);
  if (ec) {
    *why = "cannot read folder \"" + folder + "\": " + ec.message();
    return -1;
  }
  // When increment fails it sets ec and the iterator becomes the end, so the loop can stop early
  // looking finished; the test of ec after it tells a broken listing from a complete one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Kept apart from ec, so that one entry whose type cannot be read goes to others and does not
    // fail the listing.
    std::error_code fec;
    const std::string name = it->path().filename().string();
    if (name[0] == '.') continue; /* hidden, as a listing leaves it: ".done", ".DS_Store" */
    if (it->is_regular_file(fec))
      entries->push_back(FOLDER_ENTRY{name, false});
    else if (it->is_directory(fec))
      entries->push_back(FOLDER_ENTRY{name, true});
    else if (others)
      others->push_back(name);
  }
  if (ec) {
    *why = "cannot read folder \"" + folder + "\": " + ec.message();
    return -1;
  }
  // Directory order is unspecified, hence the sort. It compares text, not numbers: "s10_w1" comes
  // before "s2_w1".
  std::sort(entries->begin(), entries->end(),
            [](const FOLDER_ENTRY &a, const FOLDER_ENTRY &b) { return a.name < b.name; });
  if (others) std::sort(others->begin(), others->end());
  return 0;
}

std::string kind_of_FOLDER_ENTRY(const std::string &path) {
  std::error_code ec;
  // Both views are needed: status alone reports a dangling link as not found, just like a path
  // with nothing there.
  const fs::file_status link = fs::symlink_status(path, ec);
  const fs::file_status st = fs::status(path, ec);
  if (link.type() == fs::file_type::symlink && st.type() == fs::file_type::not_found)
    return "a link to nothing";
  switch (st.type()) {
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "neither a file nor a folder";
  }
}

std::string join_FOLDER_PATH(const std::string &folder, const std::string &name) {
  // "walks" and "walks/" both give "walks/s1_w1.avi".
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}
