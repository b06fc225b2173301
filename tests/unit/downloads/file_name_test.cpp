// The download name rule and the move into place without replacing.
#include "downloads/file_name.hpp"
#include "downloads/place_file.hpp"

#include "file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kv {
namespace {

    // Input and expected output shared by both name tests.
    struct NameCase {
        const char* name;
        std::string suggested;
        std::string expected;
    };

    // safe_download_name turns slashes, backslashes, C0, DEL and C1 controls into '_'. It also
    // turns each byte of invalid or overlong UTF-8 into its own '_', trims blanks and strips
    // leading dots, and uses "download" when nothing is left. "../../.bashrc" first becomes
    // "..\_..\_.bashrc" (with underscores for the slashes) and then loses its leading "..". Within
    // the 255-byte limit the extension is kept and the stem is shortened.
    TEST(DownloadName, SuggestionsBecomeOneHarmlessName)
    {
        const std::string long_stem(300, 'a');
        // 2-byte characters: a cut at 255 bytes would split one.
        const std::string umlauts = [] {
            std::string text;
            for (int i = 0; i < 200; ++i)
                text += "\xc3\xa4";
            return text;
        }();
        const NameCase cases[] = {
            { "plain", "report.csv", "report.csv" },
            { "parent directories", "../../.bashrc", "_.._.bashrc" },
            { "slash", "a/b.csv", "a_b.csv" },
            { "backslash", "a\\b.csv", "a_b.csv" },
            { "hidden file", ".hidden", "hidden" },
            { "only dots", "...", "download" },
            { "empty", "", "download" },
            { "blanks", "  report.csv  ", "report.csv" },
            { "control character", std::string("re\x01port\n.csv"), "re_port_.csv" },
            { "DEL", "a\x7f.csv", "a_.csv" },
            { "C1 control", "a\xc2\x85.csv", "a_.csv" },
            { "invalid UTF-8", "a\xff\xc3.csv", "a__.csv" },
            { "overlong UTF-8 slash", "a\xc0\xaf.csv", "a__.csv" },
            { "umlauts kept", "Bericht \xc3\xa4\xc3\xb6.pdf", "Bericht \xc3\xa4\xc3\xb6.pdf" },
            { "300 bytes keep the extension", long_stem + ".csv", std::string(251, 'a') + ".csv" },
            { "cut on a character boundary", umlauts + ".txt", umlauts.substr(0, 250) + ".txt" },
            { "no extension", long_stem, std::string(255, 'a') },
            { "an extension that long is cut as name", "a." + long_stem, "a." + std::string(253, 'a') },
        };
        for (auto const& test : cases) {
            std::string safe = safe_download_name(test.suggested);
            EXPECT_EQ(safe, test.expected) << test.name;
            // Every result must also stay within the limit, whatever its case expects.
            EXPECT_LE(safe.size(), max_file_name_bytes) << test.name;
        }
    }

    // numbered_download_name puts " (n)" before the last extension only, and returns the name
    // unchanged for n 0. At the limit the stem gives way: 251 + ".csv" is 255 bytes, and adding "
    // (1)" shortens the stem to 247, so the result is again 255.
    TEST(DownloadName, NumberedNamesKeepTheExtensionAndTheLimit)
    {
        const NameCase cases[] = {
            { "with extension", "report.csv", "report (1).csv" },
            { "without extension", "README", "README (1)" },
            { "last extension only", "data.tar.gz", "data.tar (1).gz" },
            { "at the limit", std::string(251, 'a') + ".csv", std::string(247, 'a') + " (1).csv" },
        };
        for (auto const& test : cases)
            EXPECT_EQ(numbered_download_name(test.suggested, 1), test.expected) << test.name;
        EXPECT_EQ(numbered_download_name("report.csv", 0), "report.csv");
        EXPECT_EQ(numbered_download_name("report.csv", 12), "report (12).csv");
    }

    // Each test gets a fresh directory from mkdtemp, which TearDown removes with all its content.
    class PlaceDownload : public ::testing::Test {
    protected:
        void SetUp() override
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "kvops-place-XXXXXX").string();
            // mkdtemp replaces the XXXXXX in the string's own buffer, so `pattern` then holds the
            // path of the created directory.
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            m_dir = pattern;
        }
        void TearDown() override { std::filesystem::remove_all(m_dir); }

        // The part file lies in the target directory itself, so names() sees it unless placing
        // moved it away.
        std::filesystem::path temporary(const std::string& content)
        {
            auto path = m_dir / ".kvops-download.part";
            test::write_file(path, content);
            return path;
        }
        std::vector<std::string> names()
        {
            std::vector<std::string> result;
            for (auto const& entry : std::filesystem::directory_iterator(m_dir))
                result.push_back(entry.path().filename().string());
            // Sorted, so comparisons do not depend on the order the directory yields.
            std::sort(result.begin(), result.end());
            return result;
        }

        std::filesystem::path m_dir;
    };

    // Both "report.csv" and "report (1).csv" are taken, so the download lands as "report (2).csv".
    // Neither existing file changes, and the part file no longer exists afterwards because the
    // listing holds only the three reports.
    TEST_F(PlaceDownload, ExistingFilesAreNeverReplaced)
    {
        test::write_file(m_dir / "report.csv", "first");
        test::write_file(m_dir / "report (1).csv", "second");
        auto placed = place_download(temporary("third"), m_dir, "report.csv");
        ASSERT_TRUE(placed) << placed.error().message;
        EXPECT_EQ(placed->filename(), "report (2).csv");
        EXPECT_EQ(test::read_file(m_dir / "report.csv"), "first");
        EXPECT_EQ(test::read_file(m_dir / "report (1).csv"), "second");
        EXPECT_EQ(test::read_file(*placed), "third");
        EXPECT_EQ(names(), (std::vector<std::string> { "report (1).csv", "report (2).csv", "report.csv" }));
    }

    // A directory also counts as a taken name, and a name without an extension is numbered at its
    // end.
    TEST_F(PlaceDownload, ADirectoryOfTheSameNameIsSkipped)
    {
        std::filesystem::create_directory(m_dir / "export");
        auto placed = place_download(temporary("data"), m_dir, "export");
        ASSERT_TRUE(placed) << placed.error().message;
        EXPECT_EQ(placed->filename(), "export (1)");
    }

    TEST_F(PlaceDownload, AMissingTemporaryFileIsAnError)
    {
        // The source part file was never written, so the move has nothing to take.
        auto placed = place_download(m_dir / "gone.part", m_dir, "report.csv");
        ASSERT_FALSE(placed);
        EXPECT_NE(placed.error().message.find("No such file"), std::string::npos) << placed.error().message;
        // A failed placement creates no file, not even a numbered one.
        EXPECT_TRUE(names().empty());
    }

} // namespace
} // namespace kv
