#include "real_text.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__wasi__)
// libc++ for WASI has no std::filesystem: the same walks through POSIX calls.
#include <dirent.h>
#include <sys/stat.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace real_text {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ends_with(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

#if defined(__wasi__)

using FileId = std::pair<dev_t, ino_t>;

// Regular files under `dir` whose names end in `suffix`, with the identity
// of the file each one names (links followed; links to directories are not
// walked into).
void walk(const std::string& dir, std::string_view suffix, bool recursive,
          std::vector<std::pair<std::string, FileId>>& found) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat link {}, target {};
    if (lstat(path.c_str(), &link) != 0) continue;
    if (S_ISDIR(link.st_mode)) {
      if (recursive) walk(path, suffix, recursive, found);
      continue;
    }
    if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) && ends_with(name, suffix))
      found.emplace_back(path, FileId{target.st_dev, target.st_ino});
  }
  closedir(d);
}

std::vector<std::string> files_under(const std::string& dir, std::string_view suffix, bool recursive) {
  std::vector<std::pair<std::string, FileId>> found;
  walk(dir, suffix, recursive, found);
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  std::set<FileId> seen;
  for (const auto& [path, id] : found)
    if (seen.insert(id).second) out.push_back(path);
  return out;
}

bool is_npm_root(const std::string& dir) {
  struct stat s {};
  return ends_with(dir, "/npm") && stat((dir + "/package.json").c_str(), &s) == 0 && S_ISREG(s.st_mode) &&
         stat((dir + "/lib").c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// No links are resolved here (WASI has no realpath): the usual install
// places only.
std::string npm_root() {
  for (const char* place : {"/usr/lib/node_modules/npm", "/usr/local/lib/node_modules/npm"})
    if (is_npm_root(place)) return place;
  return {};
}

#else

namespace fs = std::filesystem;

// Regular files under `dir` (recursively or not) whose names end in `suffix`,
// in path order, each once even when reached through several links (the
// first path in that order is kept, whatever order the directory lists).
std::vector<std::string> files_under(const fs::path& dir, std::string_view suffix, bool recursive) {
  std::vector<fs::path> found;
  std::error_code ec;
  const auto consider = [&](const fs::directory_entry& e) {
    std::error_code fe;
    if (!e.is_regular_file(fe)) return;
    if (!ends_with(e.path().filename().string(), suffix)) return;
    found.push_back(e.path());
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      consider(*it);
  } else {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  std::set<fs::path> seen;
  for (const fs::path& p : found) {
    std::error_code fe;
    if (seen.insert(fs::canonical(p, fe)).second) out.push_back(p.string());
  }
  return out;
}

bool is_npm_root(const fs::path& dir) {
  std::error_code ec;
  return dir.filename() == "npm" && fs::is_regular_file(dir / "package.json", ec) &&
         fs::is_directory(dir / "lib", ec);
}

// npm's package directory: found through `npm` on PATH, else at the usual
// install places; empty when there is none.
std::string npm_root() {
  std::error_code ec;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const fs::path dir(std::string(rest.substr(0, colon)));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (dir.empty()) continue;
      // npm on PATH is a link to (or a shim next to) bin/npm-cli.js in its package.
      const fs::path real = fs::canonical(dir / "npm", ec);
      if (ec) continue;
      for (fs::path p = real.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
        if (is_npm_root(p)) return p.string();
      if (is_npm_root(dir.parent_path() / "lib/node_modules/npm"))
        return (dir.parent_path() / "lib/node_modules/npm").string();
    }
  }
  for (const char* place : {"/usr/lib/node_modules/npm", "/usr/local/lib/node_modules/npm",
                            "/usr/share/nodejs/npm", "/opt/homebrew/lib/node_modules/npm"})
    if (is_npm_root(place)) return place;
  return {};
}

#endif

// The files concatenated, repeated if need be, cut at `size`.
std::string gather(const std::vector<std::string>& files, std::size_t size) {
  std::string text;
  bool grew = true;
  while (text.size() < size && grew) {
    grew = false;
    for (const std::string& f : files) {
      const std::string content = read_file(f);
      grew = grew || !content.empty();
      text += content;
      if (text.size() >= size) break;
    }
  }
  if (text.size() > size) text.resize(size);
  return text;
}

}  // namespace

std::string licence_prose(std::size_t size) {
  return gather(files_under("/usr/share/common-licenses", "", false), size);
}

std::string npm_javascript(std::size_t size) {
  const std::string root = npm_root();
  if (root.empty()) return {};
  return gather(files_under(root, ".js", true), size);
}

}  // namespace real_text
