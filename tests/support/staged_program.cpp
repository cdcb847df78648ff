/*
 * Builds an install-like tree in a scratch folder, opens its permissions, and runs the copied
 * program there under another uid through setpriv. The constructor must finish the tree before
 * anything runs; files added later go beside the libraries and get the same mode.
 */
#include "staged_program.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Asks the system itself by running `test` under the user's ids, so the permissions of every
// parent folder count too, not just those of the path.
bool user_can(const std::string& user, const std::string& test, const std::string& path) {
  return run_program("/usr/bin/setpriv", {"--reuid=" + user, "--regid=" + user, "--clear-groups",
                                          "/bin/test", test, path})
             .status == 0;
}

}  // namespace

StagedProgram::StagedProgram(const std::string& program) {
  const fs::path built(program);
  // For /b/bin/tool this gives /b/bin/../lib/daxi.
  const fs::path libraries = built.parent_path() / ".." / "lib" / "daxi";
  const fs::path root(dir_.path());
  fs::create_directories(root / "lib" / "daxi");
  fs::create_directories(root / "bin");
  // Copies, not links: a link would lead back into the private folder.
  for (const fs::directory_entry& entry : fs::directory_iterator(libraries)) {
    fs::copy(entry.path(), root / "lib" / "daxi" / entry.path().filename(),
             fs::copy_options::copy_symlinks);
  }
  program_ = (root / "bin" / built.filename()).string();
  fs::copy_file(built, program_);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // Setting permissions follows a link and would change its target, so links are skipped.
    if (!entry.is_symlink()) {
      fs::permissions(entry.path(), fs::perms(0755));
    }
  }
  // The recursive walk yields what is below the root but not the root itself.
  fs::permissions(root, fs::perms(0755));
}

std::string StagedProgram::add(const std::string& file) const {
  const fs::path to = fs::path(dir_.path()) / "lib" / "daxi" / fs::path(file).filename();
  fs::copy_file(file, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms(0755));
  return to.string();
}

// On a folder, -x means the right to enter it. The program is tried first, so its reason wins when
// both fail.
std::string StagedProgram::unreachable_by(const std::string& user, const std::string& data) const {
  if (!user_can(user, "-x", program_)) {
    return "user " + user + " cannot run " + program_ + " (set TMPDIR to a folder every user " +
           "can enter)";
  }
  if (!user_can(user, "-x", data)) {
    return "user " + user + " cannot enter " + data + " (set TMPDIR to a folder every user " +
           "can enter)";
  }
  return "";
}

std::vector<std::string> StagedProgram::as_user(const std::string& user) {
  return {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
}

RunResult StagedProgram::run_as(const std::string& user,
                                const std::vector<std::string>& args) const {
  std::vector<std::string> command = as_user(user);
  command.push_back(program_);
  command.insert(command.end(), args.begin(), args.end());
  // The program name goes separately, since run_program adds argv[0] itself.
  return run_program(command[0], {command.begin() + 1, command.end()});
}
