// The hidden folder a build writes into beside OUT_DIR, and the leftovers of
// builds that were killed before they could remove theirs.
#pragma once

#include <signal.h>
#include <string>

namespace make_issue {

// ".NAME.new-XXXXXX" beside OUT_DIR, holding the lock file `temp_marker`
// for as long as its build runs. SIGINT, SIGTERM and SIGHUP remove it and
// then end the program by the same signal; the destructor removes it.
struct temp_folder {
  std::string path;
  int parent_fd = -1;  // the folder it lies in
  int lock_fd = -1;    // the lock file, locked while the build runs
  temp_folder() = default;
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  ~temp_folder();
};

constexpr const char* temp_marker = "make_issue.lock";

// Creates the folder (`templ`, an absolute path ending in "XXXXXX" as for
// mkdtemp, beside the OUT_DIR named `beside` in messages) with its lock
// file. On failure `error` says what went wrong.
bool open_temp_folder(std::string templ, const std::string& beside, temp_folder& t,
                      std::string& error);

// Removes the folders ".NAME.new-XXXXXX" beside `out_dir` (a real path)
// that an interrupted build left: ours (our user's, with the lock file) and
// dead (nobody holds the lock). Logs one line to standard error for each.
void remove_leftovers(const std::string& out_dir);

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a step such
// as putting the new issue in place is never cut in two.
struct signals_held {
  sigset_t old;
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
};

}  // namespace make_issue
