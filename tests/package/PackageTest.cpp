// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package of this build, checked by Debian's own tools (lintian,
// desktop-file-validate, appstreamcli) and unpacked with dpkg-deb into a
// scratch root, never installed: its files, its icons against our drawings,
// and the installed program started on the X display as an ordinary user,
// closed as a window manager closes it, writing its settings into the user's
// config folder. Also what `cmake --install` puts into a prefix.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/image.h>

#include "TamriskVersion.h"
#include "app/tamrisk-icon16.xpm"
#include "app/tamrisk-icon32.xpm"
#include "support/OrdinaryUser.h"
#include "support/X11Program.h"

// Checks a built Debian package by unpacking it once per suite into a scratch folder and examining
// the result. Commands go through Run, which uses Start to spawn them with their output sent to a
// file, waits for them, and hands back exit status and text for the tests to compare. The unpacked
// tree is shared static state, so it must exist before a test body runs; SetUp stops a test when
// it does not. InstalledProgram builds on the same fixture but starts the GUI program directly,
// finds its window, asks it to close, and then reads the settings file and the captured messages.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using x11_program::Clock;
// Applied afresh to each of the two waits in the GUI test, first for the window and then for the
// exit, so the two together can last up to two minutes.
constexpr auto TIMEOUT = std::chrono::seconds(60);

// Binary mode keeps the bytes as they are for the exact comparisons below. A file that cannot be
// opened gives an empty string, not an error, so callers notice it when the text they look for is
// not found.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Line ends are dropped and a last line without one still counts: "a\n\nb" gives "a", "" and "b".
// Empty text gives no lines at all, so indexing the result needs a check or at().
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Starts `argv` with the environment `env`, standard output and error both
// into `outputPath`. The process id, or -1.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& outputPath)
{
    // The pointers borrow the callers' strings, which therefore have to outlive the spawn call
    // below. The casts are there because posix_spawnp takes arrays of non-const char*.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawnp gets no element count; the null pointer marks the end of the array, here and
    // for the environment.
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The child carries out these actions in the order they were added. Standard error is
    // duplicated after standard output has been opened on the file, so both share one file offset
    // and append to each other's text. Duplicated earlier, it would still point at the test's own
    // output.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid = -1;
    if (posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0)
    {
        // The p variant looks up a name without a slash in PATH, so both "lintian" and a full path
        // into the unpacked tree work. Failure comes back as the return value, and pid is then
        // unspecified, hence the reset.
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Start passes on exactly the environment it is given, so commands that should see this process's
// variables need this copy. The array ends at a null pointer.
std::vector<std::string> CurrentEnvironment()
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        env.emplace_back(*entry);
    return env;
}

// Output holds standard output and standard error mixed, or the reason when the command could not
// be started.
struct CommandResult
{
    int status = -1;  // the exit status; -1 when it did not start or exit
    std::string output;
};

// Google Test runs the suite set-up again for a derived fixture with its own suite name, so
// InstalledProgram gets a fresh scratch folder and a fresh unpacking in the same static members.
// Within one suite the tests share the tree and should leave it unchanged; what they write goes
// beside it, under names of their own.
class Package : public ::testing::Test
{
protected:
    // One scratch folder and one unpacked package for the whole suite.
    static void SetUpTestSuite()
    {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char pattern[] = "/tmp/tamrisk-package-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        s_scratch = pattern;
        // The user the installed program runs as must reach it and its own folder.
        std::error_code ignored;
        // mkdtemp creates the folder with mode 0700; this opens it to 0755, so others can enter
        // and read but not write.
        fs::permissions(s_scratch,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec,
                        ignored);
        // Run writes its output file into s_scratch, so the folder has to be set before this call.
        // The -x option extracts the files without running the package's maintainer scripts.
        const CommandResult unpacked = Run({"dpkg-deb", "-x", TAMRISK_DEB, (s_scratch / "root").string()});
        // Kept as text so that SetUp can fail each test with dpkg-deb's own message.
        s_unpackError = unpacked.status == 0 ? "" : "dpkg-deb -x: " + unpacked.output;
        // As in /usr/bin of a real system, the folder of the installed program
        // is not the user's to write.
        fs::permissions(s_scratch / "root/usr/bin",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ignored);
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        // Deleting a file needs write permission on the folder that holds it. Without giving it
        // back, remove_all run by an ordinary user could not empty usr/bin.
        fs::permissions(s_scratch / "root/usr/bin", fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(s_scratch, ignored);
    }

    // A fatal failure here makes Google Test skip the test body, so the tests can rely on the
    // unpacked tree. InstalledProgram inherits this check.
    void SetUp() override
    {
        ASSERT_FALSE(s_scratch.empty()) << "no scratch folder";
        ASSERT_TRUE(fs::exists(TAMRISK_DEB)) << TAMRISK_DEB << " is missing (scripts/package.sh builds it)";
        ASSERT_EQ(s_unpackError, "");
    }

    // Runs a command to its end with this process's environment.
    static CommandResult Run(const std::vector<std::string>& argv)
    {
        // The counter gives each command an output file of its own, output-1.txt, output-2.txt and
        // so on, which stay until the scratch folder is removed.
        static int count = 0;
        const fs::path outputPath = s_scratch / ("output-" + std::to_string(++count) + ".txt");
        CommandResult result;
        const pid_t pid = Start(argv, CurrentEnvironment(), outputPath);
        if (pid <= 0)
        {
            result.output = "cannot start " + argv[0] + " (scripts/setup.sh test installs it)";
            return result;
        }
        // This wait has no time limit, so it suits commands that end by themselves. A command
        // killed by a signal fails WIFEXITED and keeps the status -1, which no comparison with 0
        // accepts.
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.output = ReadText(outputPath);
        return result;
    }

    static fs::path Root() { return s_scratch / "root"; }

    // Static because the suite set-up runs without a fixture object, while Google Test creates a
    // new one for each test.
    static fs::path s_scratch;
    static std::string s_unpackError;
};

fs::path Package::s_scratch;
std::string Package::s_unpackError;

// Splits a comma-separated list: a text of "16,32" gives 16 and 32. A piece that does not start
// with a number makes std::stoi throw, which fails the test that asked.
std::vector<int> IconSizes()
{
    std::vector<int> sizes;
    std::istringstream in(TAMRISK_ICON_SIZES);
    for (std::string size; std::getline(in, size, ',');)
        sizes.push_back(std::stoi(size));
    return sizes;
}

// The installed files, relative to the prefix; `manSuffix` is ".gz" in the
// package, where manual pages are compressed, and "" in a plain install.
std::vector<std::string> ExpectedFiles(const std::string& manSuffix)
{
    // One list serves both the package check and the cmake --install check, so a newly installed
    // file is added here once. With ".gz" the manual page entry becomes
    // share/man/man1/tamrisk.1.gz, with "" it ends in tamrisk.1.
    std::vector<std::string> files = {
        "bin/tamrisk",
        "bin/tamrisk-capture",
        "share/man/man1/tamrisk-capture.1" + manSuffix,
        "share/applications/tamrisk.desktop",
        "share/metainfo/tamrisk.metainfo.xml",
        "share/man/man1/tamrisk.1" + manSuffix,
        "share/doc/tamrisk/copyright",
    };
    // Size 32, for example, gives share/icons/hicolor/32x32/apps/tamrisk.png.
    for (int size : IconSizes())
        files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/tamrisk.png");
    // The folder has to be relative to the prefix. Callers join these entries with the path
    // operator /, and an absolute right side would replace the prefix instead of extending it.
    files.push_back(std::string(TAMRISK_EXTCAP_DIR) + "/tamrisk-extcap");
    files.push_back("share/man/man1/tamrisk-extcap.1" + manSuffix);
    // An ordinary condition, not a preprocessor one, so the macro must always be defined with a
    // value, and both branches are compiled.
    if (TAMRISK_HAS_LOG_TOOL)
    {
        files.push_back("bin/tamrisk-log");
        files.push_back("share/man/man1/tamrisk-log.1" + manSuffix);
    }
    return files;
}

TEST_F(Package, LintianFindsNoErrors)
{
    const CommandResult lintian = Run({"lintian", "--fail-on", "error", TAMRISK_DEB});
    // rfind with position 0 can match only at the start of the line, so it returns 0 exactly when
    // the line begins with "E: ". Each such line becomes a failure of its own, besides the exit
    // status below.
    for (const std::string& line : Lines(lintian.output))
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    // Warnings do not fail the package; they are shown for whoever reads the log.
    std::cout << "lintian:\n" << lintian.output;
}

TEST_F(Package, ControlFieldsComeFromTheBuild)
{
    // The expected architecture comes from the machine running the test. On an amd64 system the
    // file name must end in "_amd64.deb".
    const CommandResult arch = Run({"dpkg", "--print-architecture"});
    ASSERT_EQ(arch.status, 0) << arch.output;
    const std::string architecture = Lines(arch.output).at(0);
    EXPECT_EQ(fs::path(TAMRISK_DEB).filename().string(),
              std::string("tamrisk_") + TAMRISK_VERSION_TEXT + "_" + architecture + ".deb");

    const CommandResult fields = Run({"dpkg-deb", "-f", TAMRISK_DEB});
    ASSERT_EQ(fields.status, 0) << fields.output;
    std::map<std::string, std::string> control;
    for (const std::string& line : Lines(fields.output))
    {
        // "Section: comm" has its colon at 7, so the key is the first 7 characters and the value
        // starts at 9. Lines beginning with a space continue the field before them, and a ": "
        // inside such text must not create a field.
        const auto colon = line.find(": ");
        if (colon != std::string::npos && line[0] != ' ')
            control[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // Indexing the map creates an empty value for a field that is absent, so a missing field shows
    // up as a failed comparison, not as an exception.
    EXPECT_EQ(control["Package"], "tamrisk");
    EXPECT_EQ(control["Version"], TAMRISK_VERSION_TEXT);
    EXPECT_EQ(control["Architecture"], architecture);
    EXPECT_EQ(control["Section"], "comm");
    EXPECT_NE(control["Maintainer"].find('@'), std::string::npos) << control["Maintainer"];
    // dpkg-shlibdeps found the libraries the programs link.
    for (const char* library : {"libc6", "libstdc++6", "libwxbase3.2", "libwxgtk3.2"})
        EXPECT_NE(control["Depends"].find(library), std::string::npos) << library << " in " << control["Depends"];
}

TEST_F(Package, HoldsEveryInstalledFileWithManualPagesCompressed)
{
    for (const std::string& file : ExpectedFiles(".gz"))
        EXPECT_TRUE(fs::is_regular_file(Root() / "usr" / file)) << file;
    // Checked apart from the shared list because a plain install is not expected to have it.
    EXPECT_TRUE(fs::is_regular_file(Root() / "usr/share/doc/tamrisk/changelog.gz"));
    if (!TAMRISK_HAS_LOG_TOOL)
    {
        EXPECT_FALSE(fs::exists(Root() / "usr/bin/tamrisk-log")) << "the build has no tamrisk-log target";
    }

    // The manual page is ours, whole.
    const CommandResult page = Run({"gzip", "-dc", (Root() / "usr/share/man/man1/tamrisk.1.gz").string()});
    ASSERT_EQ(page.status, 0) << page.output;
    // Run mixes in standard error, so a warning from gzip would break this exact comparison too.
    EXPECT_EQ(page.output, ReadText(fs::path(TAMRISK_SOURCE_DIR) / "docs/man/tamrisk.1"));

    const CommandResult changelog = Run({"gzip", "-dc", (Root() / "usr/share/doc/tamrisk/changelog.gz").string()});
    ASSERT_EQ(changelog.status, 0) << changelog.output;
    // Position 0 demands that the newest entry, which a Debian changelog has at its top, is the
    // one for this version.
    EXPECT_EQ(changelog.output.rfind(std::string("tamrisk (") + TAMRISK_VERSION_TEXT + ") ", 0), 0u)
        << changelog.output;
}

TEST_F(Package, DesktopEntryAndAppStreamDescriptionValidate)
{
    const CommandResult desktop =
        Run({"desktop-file-validate", (Root() / "usr/share/applications/tamrisk.desktop").string()});
    EXPECT_EQ(desktop.status, 0) << desktop.output;
    // The validator can print warnings and still exit with 0, so silence is required as well.
    EXPECT_EQ(desktop.output, "");

    // With --no-net the addresses in the description are not fetched, so the result does not
    // depend on a network.
    const CommandResult metainfo =
        Run({"appstreamcli", "validate", "--no-net", (Root() / "usr/share/metainfo/tamrisk.metainfo.xml").string()});
    EXPECT_EQ(metainfo.status, 0) << metainfo.output;
    EXPECT_NE(ReadText(Root() / "usr/share/metainfo/tamrisk.metainfo.xml")
                  .find(std::string("<release version=\"") + TAMRISK_VERSION_TEXT + "\""),
              std::string::npos);

    // The entry starts the installed program and names the installed icon.
    const std::string entry = ReadText(Root() / "usr/share/applications/tamrisk.desktop");
    // The line ends on both sides make this match a whole line: "Exec=tamrisk %U" or
    // "TryExec=tamrisk" would not pass.
    EXPECT_NE(entry.find("\nExec=tamrisk\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=tamrisk\n"), std::string::npos) << entry;
}

// GPL-3.0-or-later, in the forms Debian and software centres read: the
// copyright file in Debian's machine-readable format, naming the licence for
// every file and pointing at the system's copy of its text (which LICENSE
// holds too) instead of holding it, and the AppStream description's SPDX name.
TEST_F(Package, StatesItsLicence)
{
    const std::string copyright = ReadText(Root() / "usr/share/doc/tamrisk/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("\n\nFiles: *\nCopyright: 2012-2026 the Tamrisk developers\nLicense: GPL-3+\n"),
              std::string::npos)
        << copyright;
    // The space after the line end matters: in this format the lines of a licence text are
    // indented continuation lines of the License field.
    EXPECT_NE(copyright.find("\n\nLicense: GPL-3+\n This program is free software"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("either version 3 of the License, or\n (at your option) any later version."),
              std::string::npos)
        << copyright;
    EXPECT_NE(copyright.find("\"/usr/share/common-licenses/GPL-3\""), std::string::npos) << copyright;
    const std::string gpl3 = ReadText("/usr/share/common-licenses/GPL-3");
    // Shows that the system's copy was really read. Two files that cannot be opened would both
    // read as empty and compare equal below.
    EXPECT_NE(gpl3.find("Version 3, 29 June 2007"), std::string::npos) << "base-files' GPL-3";
    // Comparing inside EXPECT_TRUE keeps a mismatch to one short message instead of printing both
    // long texts.
    EXPECT_TRUE(ReadText(fs::path(TAMRISK_SOURCE_DIR) / "LICENSE") == gpl3) << "LICENSE is not the GPL-3 text";

    EXPECT_NE(ReadText(Root() / "usr/share/metainfo/tamrisk.metainfo.xml")
                  .find("<project_license>GPL-3.0-or-later</project_license>"),
              std::string::npos);
}

// Each size is the largest of our two drawings that divides it, every pixel
// enlarged to a square of whole pixels: the same colours, the same
// transparent corners.
TEST_F(Package, IconsAreOurDrawingsEnlarged)
{
    // LoadFile can read PNG only once a handler is registered. The list of handlers is global to
    // the process and takes ownership of the object, so it is added at most once.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    // The larger drawing comes first because the search below takes the first one that fits.
    wxImage drawings[] = {wxImage(tamrisk_icon32_xpm), wxImage(tamrisk_icon16_xpm)};
    // Turns the transparent colour of the XPM, held as a mask, into alpha values: 0 for masked
    // pixels and 255 for the others.
    for (wxImage& drawing : drawings)
        drawing.InitAlpha();

    for (int size : IconSizes())
    {
        SCOPED_TRACE(size);
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        wxImage icon;
        ASSERT_TRUE(
            icon.LoadFile((Root() / "usr/share/icons/hicolor" / dir / "apps/tamrisk.png").string(), wxBITMAP_TYPE_PNG));
        ASSERT_EQ(icon.GetWidth(), size);
        ASSERT_EQ(icon.GetHeight(), size);
        // InitAlpha must not be called on an image that already has an alpha channel.
        if (!icon.HasAlpha())
            icon.InitAlpha();
        // Size 64 divides by 32 and takes the large drawing at scale 2. Size 48 leaves 16 when
        // divided by 32, so it takes the small one at scale 3. A size that is a multiple of
        // neither stops the test at the assertion.
        const wxImage* drawing = nullptr;
        for (const wxImage& candidate : drawings)
            if (drawing == nullptr && size % candidate.GetWidth() == 0)
                drawing = &candidate;
        ASSERT_NE(drawing, nullptr);
        const int scale = size / drawing->GetWidth();

        int differences = 0;
        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                // Integer division maps a square of icon pixels to one drawing pixel: at scale 3,
                // columns 0 to 2 come from column 0 and column 47 from column 15.
                const int sx = x / scale, sy = y / scale;
                const bool opaque = drawing->GetAlpha(sx, sy) != 0;
                // Where the drawing is transparent just the alpha is compared, since the colour
                // under it cannot be seen.
                const bool same = opaque ? icon.GetAlpha(x, y) == 255 && icon.GetRed(x, y) == drawing->GetRed(sx, sy) &&
                                               icon.GetGreen(x, y) == drawing->GetGreen(sx, sy) &&
                                               icon.GetBlue(x, y) == drawing->GetBlue(sx, sy)
                                         : icon.GetAlpha(x, y) == 0;
                // Counts each differing pixel but describes the first five, so a wholly wrong icon
                // does not flood the log.
                if (!same && ++differences <= 5)
                {
                    ADD_FAILURE() << "pixel " << x << "," << y << " differs from the drawing's " << sx << "," << sy;
                }
            }
        }
        EXPECT_EQ(differences, 0);
    }
}

TEST_F(Package, LogToolAnswersHelp)
{
    if (!TAMRISK_HAS_LOG_TOOL)
    {
        EXPECT_FALSE(fs::exists(Root() / "usr/bin/tamrisk-log"));
        return;
    }
    const CommandResult help = Run({(Root() / "usr/bin/tamrisk-log").string(), "--help"});
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("pcapng"), std::string::npos) << help.output;
}

TEST_F(Package, CommandLineCaptureAnswersHelpAndVersion)
{
    const CommandResult help = Run({(Root() / "usr/bin/tamrisk-capture").string(), "--help"});
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("Usage: tamrisk-capture"), std::string::npos) << help.output;
    const CommandResult version = Run({(Root() / "usr/bin/tamrisk-capture").string(), "--version"});
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_NE(version.output.find(TAMRISK_VERSION_TEXT), std::string::npos) << version.output;
}

// The package puts tamrisk-extcap where this system's tshark looks for extcap
// programs, and tshark lists its interface from there (here through a
// personal extcap folder linking to the unpacked program).
TEST_F(Package, ExtcapProgramIsInWiresharksGlobalExtcapFolder)
{
    const CommandResult folders = Run({"tshark", "-G", "folders"});
    ASSERT_EQ(folders.status, 0) << folders.output;
    std::string global;
    // The value starts at the first character after the colon that is neither space nor tab.
    // Matching at the start of the line leaves out "Personal Extcap path:", which names the user's
    // folder.
    for (const std::string& line : Lines(folders.output))
    {
        // "Extcap path:" in Wireshark 4.0, "Global Extcap path:" later.
        if (line.rfind("Extcap path:", 0) == 0 || line.rfind("Global Extcap path:", 0) == 0)
            global = line.substr(line.find_first_not_of(" \t", line.find(':') + 1));
    }
    ASSERT_EQ(global.rfind("/usr/", 0), 0u) << folders.output;
    // substr(1) drops the leading slash. Joined with an absolute path, Root() would be discarded
    // and the test would look at the machine's own /usr instead of the unpacked package.
    const fs::path program = Root() / global.substr(1) / "tamrisk-extcap";
    ASSERT_TRUE(fs::is_regular_file(program)) << program;

    const fs::path config = s_scratch / "extcap-config";
    fs::create_directories(config / "wireshark/extcap");
    fs::create_symlink(program, config / "wireshark/extcap/tamrisk-extcap");
    // HOME and XDG_CONFIG_HOME both point into the scratch folder, so the settings of whoever runs
    // the test play no part.
    const CommandResult listed = Run(
        {"env", "HOME=" + (s_scratch / "extcap-home").string(), "XDG_CONFIG_HOME=" + config.string(), "tshark", "-D"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    // The match begins after the interface's number, because that depends on how many interfaces
    // the machine has.
    EXPECT_NE(listed.output.find(". tamrisk (Tamrisk: serial ports)\n"), std::string::npos) << listed.output;
}

TEST_F(Package, CmakeInstallFillsAPrefix)
{
    const fs::path prefix = s_scratch / "prefix";
    const CommandResult install = Run({TAMRISK_CMAKE, "--install", TAMRISK_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.output;
    for (const std::string& file : ExpectedFiles(""))
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    // Being a regular file does not make it runnable, so the execute permission for other users is
    // checked separately.
    const auto mode = fs::status(prefix / "bin/tamrisk").permissions();
    EXPECT_NE(mode & fs::perms::others_exec, fs::perms::none);
}

// The installed program, started the way a desktop starts it: with its own
// HOME, as a user who cannot write /usr/bin.
struct InstalledCase
{
    // Also the case's folder, the stem of its output file and the end of its test name, so it must
    // be unique and made of letters, digits or underscores.
    const char* name;
    std::optional<std::string> xdg;  // XDG_CONFIG_HOME below the case's folder; nullopt unset
    std::string expected;            // the settings file below the case's folder
    bool writable;                   // false: not written, reported once on standard error
};

// Google Test finds this by argument type when it prints the parameter; without it, it would print
// the raw bytes of the struct.
void PrintTo(const InstalledCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstalledProgram : public Package, public ::testing::WithParamInterface<InstalledCase>
{
protected:
    // Also runs after a failed assertion, when the program may still be open. It is killed first,
    // as otherwise the wait could block for good, and then reaped.
    void TearDown() override
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }

    // Positive only while there is a child left to end and reap; the test sets it back to -1 after
    // the exit.
    pid_t m_pid = -1;
    Display* m_display = nullptr;
};

// Follows one start of the program from an empty home folder to its exit. The settings file is
// examined after the exit, when the program can no longer change it.
TEST_P(InstalledProgram, WritesItsSettingsForTheUserAndExitsCleanlyWhenClosed)
{
    const InstalledCase& c = GetParam();
    const fs::path folder = s_scratch / c.name;
    const fs::path home = folder / "home";
    fs::create_directories(home);
    // A regular file where the third case expects a config folder: no folder can be created below
    // it, whatever the permissions are.
    std::ofstream(folder / "afile") << "not a folder\n";

    // Built from nothing instead of copied, so that an XDG_CONFIG_HOME of the person running the
    // test cannot leak in and defeat the case that leaves it unset.
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1"};
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";
    env.push_back(std::string("DISPLAY=") + display);
    if (const char* auth = std::getenv("XAUTHORITY"))
    {
        // The display's key, readable by the user the program runs as.
        fs::copy_file(auth, home / ".Xauthority");
        env.push_back("XAUTHORITY=" + (home / ".Xauthority").string());
    }
    if (c.xdg)
        env.push_back("XDG_CONFIG_HOME=" + (folder / *c.xdg).string());
    ASSERT_TRUE(ordinary_user::HandOver(folder));

    std::vector<std::string> argv;
    // Root may write despite missing permission bits, which would make the read-only usr/bin
    // meaningless. setpriv drops user, group and supplementary groups and then replaces itself
    // with the program, so the process id from Start stays the program's own.
    if (ordinary_user::TestRunsAsRoot())
    {
        const std::string id = std::to_string(ordinary_user::NOBODY);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    argv.push_back((Root() / "usr/bin/tamrisk").string());

    m_display = XOpenDisplay(nullptr);
    ASSERT_NE(m_display, nullptr);
    // Placed beside the case's folder. The child opens it before setpriv runs, so the program
    // needs no permission of its own for this path.
    const fs::path outputPath = s_scratch / (std::string(c.name) + ".stderr");
    m_pid = Start(argv, env, outputPath);
    ASSERT_GT(m_pid, 0);

    const std::vector<Window> windows =
        x11_program::WaitForWindows(m_display, m_pid, "Tamrisk", Clock::now() + TIMEOUT);
    ASSERT_EQ(windows.size(), 1u) << "no main window; the program said:\n" << ReadText(outputPath);
    ASSERT_TRUE(x11_program::SendCloseRequest(m_display, windows[0]));
    const std::optional<int> status = x11_program::WaitForExit(m_pid, Clock::now() + TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the program did not exit after its window was closed";
    // The process has been reaped and its number may be given to another one, which TearDown must
    // not kill.
    m_pid = -1;
    const std::string output = ReadText(outputPath);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << output;

    const fs::path expected = folder / c.expected;
    const std::vector<std::string> lines = Lines(output);
    // Counts lines that contain the full path of the settings file, so other messages, such as
    // toolkit warnings, do not disturb the result.
    const auto reports = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(expected.string()) != std::string::npos;
    });
    if (c.writable)
    {
        // A settings file that was never written reads as empty text and fails both searches.
        const std::string text = ReadText(expected);
        EXPECT_NE(text.find("[Connection]\nComm1Port=0\n"), std::string::npos) << text;
        EXPECT_NE(text.find("COM20=/dev/ttyS19\n"), std::string::npos) << text;
        EXPECT_EQ(reports, 0) << output;
    }
    else
    {
        // With a regular file in the middle of the path, exists answers false and does not throw.
        EXPECT_FALSE(fs::exists(expected));
        EXPECT_EQ(reports, 1) << "one report of the file that could not be written:\n" << output;
    }
    // Holds for all the cases: settings must not land beside the program, not even when the user's
    // config folder is unusable.
    EXPECT_FALSE(fs::exists(Root() / "usr/bin/Tamrisk.ini"));
}

// The cases cover XDG_CONFIG_HOME set, unset so that .config below HOME is used, and pointing to a
// regular file. The function at the end names the tests after the case; by default they would get
// index numbers.
INSTANTIATE_TEST_SUITE_P(
    Settings, InstalledProgram,
    ::testing::Values(InstalledCase{"ConfigHome", "config", "config/tamrisk/Tamrisk.ini", true},
                      InstalledCase{"NoConfigHome", std::nullopt, "home/.config/tamrisk/Tamrisk.ini", true},
                      InstalledCase{"ConfigHomeIsAFile", "afile", "afile/tamrisk/Tamrisk.ini", false}),
    [](const ::testing::TestParamInfo<InstalledCase>& info) { return std::string(info.param.name); });

}  // namespace
