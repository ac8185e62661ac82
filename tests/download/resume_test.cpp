// Stop, failure and Start: a download continues from its part file when the server can
// prove the resource is the same, starts over when it cannot, and never splices.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "download/FetchOutputFile.h"
#include "download/MediaFetcher.h"
#include "tests/download/FetchRecorder.h"
#include "tests/support/ResumableSource.h"
#include "tests/support/TestFiles.h"

using namespace tamsel;
using namespace std::chrono_literals;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::ResumableSource;
using testsupport::TempDir;

namespace {

constexpr std::uint64_t kSize = 2 * 1024 * 1024;

class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        ASSERT_TRUE(m_source.Start());
    }
    // Runs a first fetch that the source holds at half; ends it with a stop or, when
    // the source drops the connection there, with the failure.
    FetchResume FirstRunToHalf(bool drop, int expected) {
        m_source.HoldAt(kSize / 2, drop);
        FetchRecorder recorder;
        MediaFetcher fetcher;
        fetcher.SetView(&recorder);
        fetcher.SetTask(m_strFolder, m_source.Url("/clip"), "clip.flv", 4, 0);
        EXPECT_TRUE(fetcher.Start());
        if (!drop) {
            for (int i = 0; i < 1000 && fetcher.Received() < kSize / 2; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_EQ(fetcher.Received(), kSize / 2);
            fetcher.RequestStop();
        }
        EXPECT_EQ(recorder.WaitForTerminal(), expected);
        fetcher.Join();
        m_strFailure = fetcher.FailureText();
        FetchResume resume = fetcher.Resume();
        EXPECT_TRUE(resume.IsSet());
        EXPECT_EQ(ReadFile(resume.strPartPath), ResumableSource::Bytes(kSize, 1, 0, kSize / 2));
        m_source.Release();
        return resume;
    }
    int SecondRun(const FetchResume& resume, MediaFetcher& fetcher) {
        FetchRecorder recorder;
        fetcher.SetResume(resume);
        const int code =
            RunFetcher(fetcher, recorder, m_strFolder, m_source.Url("/clip"), "clip.flv", 4);
        ExpectReportProtocol(recorder.Reports(), 4, fetcher.Serial());
        return code;
    }

    TempDir m_folder;
    std::string m_strFolder = m_folder.Path();
    ResumableSource m_source{kSize, 1};
    std::string m_strFailure;
};

TEST_F(ResumeTest, StopAtHalfThenStartAsksOnlyForTheRest) {
    const FetchResume resume = FirstRunToHalf(false, FETCH_STOPPED);
    MediaFetcher fetcher;
    ASSERT_EQ(SecondRun(resume, fetcher), FETCH_DONE);
    // The answer's type names the container.
    EXPECT_EQ(fetcher.FileName(), "clip.mp4");
    EXPECT_EQ(ReadFile(m_folder.File("clip.mp4")), ResumableSource::Bytes(kSize, 1));
    EXPECT_FALSE(FileExists(resume.strPartPath));
    EXPECT_EQ(m_source.PartialAnswers(), 1);
    EXPECT_LT(m_source.BodyBytesSent(), kSize + kSize / 10);
    EXPECT_FALSE(fetcher.Resume().IsSet());
}

TEST_F(ResumeTest, DroppedConnectionFailsKeepsItsBytesAndResumes) {
    const FetchResume resume = FirstRunToHalf(true, FETCH_TRANSFER_ERROR);
    EXPECT_EQ(m_strFailure, "The connection was lost after 1.0 MB.");
    MediaFetcher fetcher;
    ASSERT_EQ(SecondRun(resume, fetcher), FETCH_DONE);
    EXPECT_EQ(ReadFile(m_folder.File("clip.mp4")), ResumableSource::Bytes(kSize, 1));
    EXPECT_EQ(m_source.PartialAnswers(), 1);
}

// A resume answered with less than the rest never ends the download short: a range cut
// short but labelled so is fetched whole again; an answer whose body is shorter than
// its own range fails with the reason and keeps the part file for a later Start.
TEST_F(ResumeTest, ResumeAnsweredWithPartOfTheRestNeverEndsShort) {
    const struct {
        const char* name;
        void (*arrange)(ResumableSource&);
        int code;
        const char* failure;
    } cases[] = {
        {"range capped by the server", [](ResumableSource& s) { s.CapRanges(kSize / 8); },
         FETCH_DONE, ""},
        {"body shorter than its range", [](ResumableSource& s) { s.ShortenRangeBodies(kSize / 8); },
         FETCH_TRANSFER_ERROR, "The server sent 1.2 MB of a file of 2.0 MB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        m_strFolder = folder.Path();
        m_source.CapRanges(0);
        m_source.ShortenRangeBodies(0);
        const FetchResume resume = FirstRunToHalf(false, FETCH_STOPPED);
        c.arrange(m_source);
        MediaFetcher fetcher;
        ASSERT_EQ(SecondRun(resume, fetcher), c.code);
        EXPECT_EQ(fetcher.FailureText(), c.failure);
        if (c.code == FETCH_DONE) {
            EXPECT_TRUE(ReadFile(m_strFolder + "/" + fetcher.FileName()) ==
                        ResumableSource::Bytes(kSize, 1));
            EXPECT_EQ(fetcher.Received(), kSize);
            EXPECT_FALSE(FileExists(resume.strPartPath));
        } else {
            EXPECT_FALSE(FileExists(m_strFolder + "/" + fetcher.FileName()));
            EXPECT_TRUE(fetcher.Resume().IsSet());
            EXPECT_TRUE(FileExists(resume.strPartPath));
        }
    }
}

// A resource that changed, or a server that cannot prove it did not, starts over.
TEST_F(ResumeTest, WithoutProofOfTheSameResourceTheDownloadStartsOver) {
    const struct {
        const char* name;
        bool change;
        bool validator;
    } cases[] = {{"changed between Stop and Start", true, true},
                 {"no validator offered", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        m_strFolder = folder.Path();
        m_source.ChangeTo(1);
        m_source.OfferValidator(c.validator);
        const FetchResume resume = FirstRunToHalf(false, FETCH_STOPPED);
        if (c.change) {
            m_source.ChangeTo(2);
        }
        MediaFetcher fetcher;
        const int partialBefore = m_source.PartialAnswers();
        ASSERT_EQ(SecondRun(resume, fetcher), FETCH_DONE);
        EXPECT_EQ(m_source.PartialAnswers(), partialBefore);
        EXPECT_EQ(ReadFile(m_strFolder + "/" + fetcher.FileName()),
                  ResumableSource::Bytes(kSize, c.change ? 2 : 1));
        EXPECT_FALSE(FileExists(resume.strPartPath));
    }
}

}  // namespace

// A part file that holds every byte (its move into place failed) is checked with one
// ranged request for the last byte and moved into place; fetched again only when the
// server's file is another version now.
TEST_F(ResumeTest, APartFileHoldingEveryByteIsCheckedNotFetchedAgain) {
    for (const unsigned serverVersion : {1u, 2u}) {
        SCOPED_TRACE(serverVersion);
        ResumableSource source(kSize, serverVersion);
        ASSERT_TRUE(source.Start());
        TempDir folder;
        FetchResume resume;
        resume.strMediaUrl = source.Url("/clip");
        resume.strPartPath = folder.File("clip.flv.part");
        resume.strFileName = "clip.flv";
        resume.strValidator = "\"v1\"";
        resume.strContentType = "video/mp4";
        resume.nLength = kSize;
        {
            FetchOutputFile part;
            ASSERT_TRUE(part.Create(resume.strPartPath));
            const std::string bytes = ResumableSource::Bytes(kSize, 1);
            ASSERT_TRUE(part.Append(bytes.data(), bytes.size()));
            ASSERT_TRUE(part.Finish());
            resume.identity = part.Identity();
        }
        MediaFetcher fetcher;
        fetcher.SetResume(resume);
        FetchRecorder recorder;
        ASSERT_EQ(RunFetcher(fetcher, recorder, folder.Path(), resume.strMediaUrl, "clip.flv", 4),
                  FETCH_DONE);
        ExpectReportProtocol(recorder.Reports(), 4, fetcher.Serial());
        EXPECT_TRUE(ReadFile(folder.File(fetcher.FileName())) ==
                    ResumableSource::Bytes(kSize, serverVersion));
        EXPECT_FALSE(FileExists(resume.strPartPath));
        if (serverVersion == 1) {
            EXPECT_EQ(source.Requests(), 1);
            EXPECT_EQ(source.BodyBytesSent(), 1u);
        }
    }
}

// The part file swapped for a link or another file while the download runs never
// becomes the download: the task fails with the reason and nothing is renamed.
TEST_F(ResumeTest, APartFileSwappedDuringTheDownloadIsNeverMovedIntoPlace) {
    const std::string elsewhere = m_folder.File("elsewhere");
    ASSERT_TRUE(testsupport::WriteFile(elsewhere, "not the download"));
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "another file");
        m_source.HoldAt(kSize / 2);
        FetchRecorder recorder;
        MediaFetcher fetcher;
        fetcher.SetView(&recorder);
        fetcher.SetTask(m_strFolder, m_source.Url("/clip"), "swap.flv", 4, 0);
        ASSERT_TRUE(fetcher.Start());
        for (int i = 0; i < 1000 && fetcher.Received() < kSize / 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(fetcher.Received(), kSize / 2);
        const std::string part = m_folder.File("swap.flv.part");
        ASSERT_EQ(std::rename(part.c_str(), m_folder.File("moved-away").c_str()), 0);
        if (link) {
            ASSERT_EQ(symlink(elsewhere.c_str(), part.c_str()), 0);
        } else {
            ASSERT_TRUE(testsupport::WriteFile(part, "planted"));
        }
        m_source.Release();
        EXPECT_EQ(recorder.WaitForTerminal(), FETCH_FILE_ERROR);
        fetcher.Join();
        EXPECT_NE(fetcher.FailureText().find("was replaced while the download ran"),
                  std::string::npos)
            << fetcher.FailureText();
        EXPECT_FALSE(FileExists(m_folder.File("swap.flv")));
        EXPECT_FALSE(FileExists(m_folder.File("swap.mp4")));
        EXPECT_EQ(ReadFile(part), link ? "not the download" : "planted");
        EXPECT_EQ(ReadFile(elsewhere), "not the download");
        std::remove(part.c_str());
        std::remove(m_folder.File("moved-away").c_str());
    }
}
