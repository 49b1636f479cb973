// wine, which runs the Windows builds here: finding it, telling its own
// failures from a build's, and making a prefix for it to run them in.
#pragma once

#include <string>

#include "runner/subprocess.h"

namespace login_check {

// What every wine the tools start is told of its libraries: no Mono and
// no Gecko to install, and no winemenubuilder, which each new server runs
// to write the prefix's menu entries and file types into the user's home.
inline constexpr const char* kWineDllOverrides =
    "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=";

// wine64 ($LOGIN_CHECK_WINE, or the system's); empty when missing.
std::string find_wine();

// Whether a run under wine failed in wine itself, before the Windows
// executable started: seen, rarely, on a loaded machine. A build always
// writes its title first, so exit status 1 with no output is wine's.
bool wine_did_not_start(const RunResult& result);

// One wineboot into `prefix` (made, or brought up to date), waiting until
// wine's server has written it and ended: empty once there is a registry,
// else what went wrong. Throws Error when `cancel_fd` becomes readable.
std::string boot_wine_prefix(const std::string& wine, const std::string& prefix,
                             int cancel_fd = -1);

// Makes (or brings up to date) a wine prefix for grading at `prefix`,
// about 10 s the first time, and waits until wine's server has written it
// and ended, so that nothing of wine's is left running. Its services that
// a console program never uses are set not to start (see kIdleServices in
// wine.cpp). Throws Error when wine fails twice or `cancel_fd` becomes
// readable.
void make_wine_prefix(const std::string& wine, const std::string& prefix, int cancel_fd = -1);

// This project's cache folder: $LOGIN_CHECK_CACHE, else
// $XDG_CACHE_HOME/login_check, else ~/.cache/login_check; empty when none
// of them is set. Not made here.
std::string cache_folder();

// A prefix made once per user and wine (its size and time on disk), kept
// in cache_folder() (for root, whose runs are another user's, in
// /var/cache/login_check unless $LOGIN_CHECK_CACHE names one) and made there
// by make_wine_prefix the first time, one maker at a time; only ever read
// after that. Where there is no cache folder of this user's own (none
// named, one another user can write to, or, for root, one its runs cannot
// reach), one is made at `fallback` instead, for the caller alone. Returns
// the prefix's path; throws Error as make_wine_prefix does.
std::string cached_wine_prefix(const std::string& wine, const std::string& fallback,
                               int cancel_fd = -1);

}  // namespace login_check
