#include "real_text.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace real_text {
namespace fs = std::filesystem;
namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Regular files under `dir` (recursively or not) whose names end in `suffix`,
// in path order, each once even when reached through several links (the
// first path in that order is kept, whatever order the directory lists).
std::vector<fs::path> files_under(const fs::path& dir, std::string_view suffix, bool recursive) {
  std::vector<fs::path> found;
  std::error_code ec;
  const auto consider = [&](const fs::directory_entry& e) {
    std::error_code fe;
    if (!e.is_regular_file(fe)) return;
    const std::string name = e.path().filename().string();
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      return;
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
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  for (const fs::path& p : found) {
    std::error_code fe;
    if (seen.insert(fs::canonical(p, fe)).second) out.push_back(p);
  }
  return out;
}

// The files concatenated, repeated if need be, cut at `size`.
std::string gather(const std::vector<fs::path>& files, std::size_t size) {
  std::string text;
  bool grew = true;
  while (text.size() < size && grew) {
    grew = false;
    for (const fs::path& f : files) {
      const std::string content = read_file(f);
      grew = grew || !content.empty();
      text += content;
      if (text.size() >= size) break;
    }
  }
  if (text.size() > size) text.resize(size);
  return text;
}

bool is_npm_root(const fs::path& dir) {
  std::error_code ec;
  return dir.filename() == "npm" && fs::is_regular_file(dir / "package.json", ec) &&
         fs::is_directory(dir / "lib", ec);
}

}  // namespace

std::string licence_prose(std::size_t size) {
  return gather(files_under("/usr/share/common-licenses", "", false), size);
}

fs::path npm_root() {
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
        if (is_npm_root(p)) return p;
      if (is_npm_root(dir.parent_path() / "lib/node_modules/npm"))
        return dir.parent_path() / "lib/node_modules/npm";
    }
  }
  for (const char* place : {"/usr/lib/node_modules/npm", "/usr/local/lib/node_modules/npm",
                            "/usr/share/nodejs/npm", "/opt/homebrew/lib/node_modules/npm"})
    if (is_npm_root(place)) return place;
  return {};
}

std::string npm_javascript(std::size_t size) {
  const fs::path root = npm_root();
  if (root.empty()) return {};
  return gather(files_under(root, ".js", true), size);
}

}  // namespace real_text
