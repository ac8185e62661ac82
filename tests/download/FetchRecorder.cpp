/*
 * Implements the recorder that stands in for the view. The fetcher's worker thread calls
 * PostFetchProgress and RequestCredentials, while the test thread waits in WaitForTerminal or
 * WaitForCount and then reads copies of what was gathered. All state sits under m_lock, and
 * m_changed is notified after each report and after each answer is taken. RunFetcher wires a
 * fetcher to a recorder and waits for the run to end.
 */
#include "tests/download/FetchRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>

void FetchRecorder::AcknowledgeDataOf(MediaFetcher* fetcher) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pAcknowledged = fetcher;
}

void FetchRecorder::QueueAnswer(CredentialsAnswer answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(std::move(answer));
}

void FetchRecorder::PostFetchProgress(const FetchReport& report) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reports.push_back(report);
        // The count is noted and the fetcher acknowledged inside the lock, so ReceivedAtData lists
        // the counts in the order the acknowledgments were made.
        if (report.code == FETCH_DATA && m_pAcknowledged != nullptr) {
            m_receivedAtData.push_back(report.nReceived);
            m_pAcknowledged->DataReportHandled();
        }
    }
    // Notifying after the lock is released keeps woken waiters from blocking on it at once.
    m_changed.notify_all();
}

void FetchRecorder::RequestCredentials(std::shared_ptr<CredentialsRequest> request) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Every question is recorded whether or not an answer is waiting, so a test can answer it
    // later through Questions.
    m_questions.push_back(request);
    if (m_answers.empty()) {
        return;
    }
    const CredentialsAnswer answer = m_answers.front();
    m_answers.pop_front();
    // The lock is released before Answer, so the request is answered without m_lock held.
    guard.unlock();
    m_changed.notify_all();
    request->Answer(answer.ok, answer.user, answer.password);
}

int FetchRecorder::WaitForTerminal(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_lock);
    int terminal = 0;
    // The predicate scans all reports, so a terminal report that came before the wait began is
    // found at once; on timeout terminal stays 0.
    m_changed.wait_for(guard, timeout, [&] {
        for (const auto& report : m_reports) {
            if (IsTerminalFetchCode(report.code)) {
                terminal = report.code;
                return true;
            }
        }
        return false;
    });
    return terminal;
}

bool FetchRecorder::WaitForCount(int code, int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_lock);
    // This returns the predicate's last result: true once enough reports arrived, false on
    // timeout.
    return m_changed.wait_for(guard, timeout, [&] {
        return std::count_if(m_reports.begin(), m_reports.end(),
                             [code](const FetchReport& r) { return r.code == code; }) >= count;
    });
}

std::vector<FetchReport> FetchRecorder::Reports() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reports;
}

int FetchRecorder::Count(int code) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(std::count_if(m_reports.begin(), m_reports.end(),
                                          [code](const FetchReport& r) { return r.code == code; }));
}

std::vector<std::shared_ptr<CredentialsRequest>> FetchRecorder::Questions() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_questions;
}

std::vector<std::uint64_t> FetchRecorder::ReceivedAtData() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_receivedAtData;
}

std::optional<FetchResume> FetchRecorder::LastResume() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Searching from the newest report lets the latest resume record win; nullopt when no report
    // carried one.
    for (auto report = m_reports.rbegin(); report != m_reports.rend(); ++report) {
        if (report->resume) {
            return report->resume;
        }
    }
    return std::nullopt;
}

void ExpectReportProtocol(const std::vector<FetchReport>& reports, int taskId,
                          std::uint64_t serial) {
    ASSERT_FALSE(reports.empty());
    int lengths = 0;
    bool dataSeen = false;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const FetchReport& report = reports[i];
        EXPECT_EQ(report.reportId, taskId);
        EXPECT_EQ(report.fetcherSerial, serial);
        // A report is terminal exactly when it is the last, which allows a single terminal report
        // and only at the end.
        EXPECT_EQ(IsTerminalFetchCode(report.code), i + 1 == reports.size())
            << "report " << i << " code " << report.code;
        if (report.code == FETCH_LENGTH) {
            ++lengths;
            EXPECT_FALSE(dataSeen) << "FETCH_LENGTH after FETCH_DATA";
        }
        if (report.code == FETCH_DATA) {
            dataSeen = true;
        }
    }
    EXPECT_LE(lengths, 1);
}

int RunFetcher(MediaFetcher& fetcher, FetchRecorder& recorder, const std::string& folder,
               const std::string& url, const std::string& fileName, int taskId) {
    fetcher.SetView(&recorder);
    fetcher.SetTask(folder, url, fileName, taskId, 0);
    // When Start fails, no terminal report is awaited and 0 is returned.
    if (!fetcher.Start()) {
        return 0;
    }
    const int terminal = recorder.WaitForTerminal();
    // The worker is joined only after its terminal report; after a timeout it is left running.
    if (terminal != 0 && fetcher.m_pThread.joinable()) {
        fetcher.m_pThread.join();
    }
    return terminal;
}
