// SPDX-License-Identifier: GPL-3.0-or-later
// Root may write into any folder, so a test that needs a folder the program
// cannot write runs the program (or the code under test, in a child process)
// as an ordinary user: user and group 65534 ("nobody") when the test runs as
// root, the test's own user otherwise, where taking away the write permission
// is enough. POSIX and the standard library only.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace ordinary_user {

constexpr uid_t NOBODY = 65534;

inline bool TestRunsAsRoot()
{
    return geteuid() == 0;
}

// Gives `tree` and everything in it to the user that Become switches to, so
// that it can work there. Nothing to do unless the test runs as root.
inline bool HandOver(const std::filesystem::path& tree)
{
    if (!TestRunsAsRoot())
        return true;
    std::error_code error;
    if (lchown(tree.c_str(), NOBODY, NOBODY) != 0)
        return false;
    for (auto it = std::filesystem::recursive_directory_iterator(tree, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        if (lchown(it->path().c_str(), NOBODY, NOBODY) != 0)
            return false;
    }
    return !error;
}

// Called in a child process: drops root's rights for good. The group list
// first, the user last, since an ordinary user can change neither.
inline bool Become()
{
    if (!TestRunsAsRoot())
        return true;
    return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0 && geteuid() == NOBODY;
}

}  // namespace ordinary_user
