// SPDX-License-Identifier: GPL-3.0-or-later
// Where the settings file lives, on real folders: beside the executable when
// that folder is writable, otherwise in the user's config folder, which the
// first save makes; a file that cannot be written is reported once on
// standard error. Each case runs a whole store life (start, shut-down saves,
// deletion) in a child process with its own environment, as an ordinary user
// so that a read-only folder is read-only for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "serial/PortTables.h"
#include "settings/TCommSettings.h"
#include "support/OrdinaryUser.h"
#include "support/WxBaseEnvironment.h"

namespace {

namespace fs = std::filesystem;

struct LocationCase
{
    const char* name;
    bool besideWritable;             // the folder that stands for the executable's
    std::optional<std::string> xdg;  // XDG_CONFIG_HOME below the scratch folder; "" set but empty; nullopt unset
    std::string expected;            // the settings file, below the scratch folder
    bool existing;                   // a file is there before start, with Comm1Port=7
    bool writable;                   // false: the save fails and is reported
};

void PrintTo(const LocationCase& c, std::ostream* os)
{
    *os << c.name;
}

// What the child saw: the store's path, the first index it read and the
// results of the two shut-down saves.
struct ChildResult
{
    std::string path;
    unsigned comm1 = 0;
    bool savedAll = false;
    bool flushed = false;
};

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SettingsLocation : public ::testing::TestWithParam<LocationCase>
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tamrisk-location-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_scratch = pattern;
        fs::create_directories(m_scratch / "exe");
        fs::create_directories(m_scratch / "home");
        // A plain file where a folder would have to be: not even root can
        // make a folder below it.
        std::ofstream(m_scratch / "afile") << "not a folder\n";
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(m_scratch / "exe", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_scratch, ignored);
    }

    // Runs the store's life in a child process. Its standard error goes to
    // `stderrPath`; the result comes back through a pipe.
    std::optional<ChildResult> RunStore(const LocationCase& c, const fs::path& stderrPath)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return std::nullopt;
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0)
            return std::nullopt;
        if (pid == 0)
        {
            close(pipeFds[0]);
            const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || dup2(err, STDERR_FILENO) < 0)
                _exit(2);
            if (setenv("HOME", (m_scratch / "home").c_str(), 1) != 0)
                _exit(3);
            const int env = c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg->empty() ? "" : (m_scratch / *c.xdg).c_str(), 1)
                                  : unsetenv("XDG_CONFIG_HOME");
            if (env != 0 || !ordinary_user::Become())
                _exit(4);

            std::ostringstream out;
            {
                TCommSettings store("Tamrisk.ini", (m_scratch / "exe").string());
                out << std::string(store.m_settingsPath.utf8_str()) << '\n' << unsigned(store.m_comm1Port) << '\n';
                store.m_comm2Port = 5;
                const bool savedAll = store.Save(false);
                const bool flushed = store.Save(true);
                out << savedAll << ' ' << flushed << '\n';
            }
            std::fflush(stderr);
            const std::string text = out.str();
            const bool sent = write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            _exit(sent ? 0 : 5);
        }

        close(pipeFds[1]);
        std::string text;
        char buffer[512];
        ssize_t got = 0;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        close(pipeFds[0]);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            ADD_FAILURE() << "child status " << status << ", its standard error:\n" << ReadText(stderrPath);
            return std::nullopt;
        }
        ChildResult result;
        std::istringstream in(text);
        std::getline(in, result.path);
        in >> result.comm1 >> result.savedAll >> result.flushed;
        if (!in)
            return std::nullopt;
        return result;
    }

    fs::path m_scratch;
};

TEST_P(SettingsLocation, ChosenMadeWrittenOrReportedOnce)
{
    const LocationCase& c = GetParam();
    const fs::path expected = m_scratch / c.expected;
    if (c.existing)
    {
        fs::create_directories(expected.parent_path());
        std::ofstream(expected) << "[Connection]\nComm1Port=7\n";
    }
    if (!c.besideWritable)
        fs::permissions(m_scratch / "exe", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    ASSERT_TRUE(ordinary_user::HandOver(m_scratch));
    // Standard error is collected outside the tree the child may write.
    const fs::path stderrPath = m_scratch.string() + ".stderr";

    const std::optional<ChildResult> result = RunStore(c, stderrPath);
    const std::string errors = ReadText(stderrPath);
    std::remove(stderrPath.c_str());
    ASSERT_TRUE(result.has_value());

    EXPECT_EQ(result->path, expected.string());
    EXPECT_EQ(result->comm1, c.existing ? 7u : 0u) << "the file there is the one read at start";
    if (!c.besideWritable)
    {
        EXPECT_FALSE(fs::exists(m_scratch / "exe" / "Tamrisk.ini"));
    }

    if (c.writable)
    {
        EXPECT_TRUE(result->savedAll);
        EXPECT_TRUE(result->flushed);
        EXPECT_EQ(errors, "");
        const std::string text = ReadText(expected);
        EXPECT_NE(text.find("[Connection]\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Comm2Port=5\n"), std::string::npos) << text;
        EXPECT_NE(text.find("COM20=/dev/ttyS19\n"), std::string::npos) << text;
        if (!c.existing && !c.besideWritable)
        {
            const auto perms = fs::status(expected.parent_path()).permissions();
            EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all) << "a folder the store makes is the user's alone";
        }
    }
    else
    {
        EXPECT_FALSE(result->savedAll);
        EXPECT_FALSE(result->flushed);
        EXPECT_FALSE(fs::exists(expected));
        // One line naming the file, however many times shut-down tried,
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(expected.string()), std::string::npos) << errors;
        // and, after it, the cause: the plain file in the way of the folder.
        EXPECT_NE(errors.find("'" + (m_scratch / "afile").string() + "'", errors.find(expected.string())),
                  std::string::npos)
            << errors;
    }
    if (c.besideWritable)
    {
        EXPECT_FALSE(fs::exists(m_scratch / "xdg")) << "the config folder is not made when it is not used";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLocation,
    ::testing::Values(
        // A build folder or a portable copy: the file stays beside the program.
        LocationCase{"WritableBeside", true, "xdg", "exe/Tamrisk.ini", false, true},
        LocationCase{"WritableBesideExisting", true, "xdg", "exe/Tamrisk.ini", true, true},
        // An installed program: the user's config folder, made on first save.
        LocationCase{"ReadOnlyBeside", false, "xdg", "xdg/tamrisk/Tamrisk.ini", false, true},
        LocationCase{"ReadOnlyBesideExisting", false, "xdg", "xdg/tamrisk/Tamrisk.ini", true, true},
        LocationCase{"ReadOnlyBesideNoXdg", false, std::nullopt, "home/.config/tamrisk/Tamrisk.ini", false, true},
        LocationCase{"ReadOnlyBesideEmptyXdg", false, "", "home/.config/tamrisk/Tamrisk.ini", false, true},
        // The config folder cannot be made: reported once, nothing written.
        LocationCase{"ConfigFolderUnderAFile", false, "afile", "afile/tamrisk/Tamrisk.ini", false, false}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

}  // namespace
