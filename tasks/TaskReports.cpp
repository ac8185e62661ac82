// The workers' reports on the user-interface thread, and the speed text.

#include <algorithm>

#include "download/SpeedText.h"
#include "tasks/TaskNotice.h"
#include "tasks/TaskTable.h"

namespace tamsel {

namespace {

// The progress a row shows of a running or stopped download, under the name its file
// has by now: a stream whose length is only estimated never reports FETCH_LENGTH, and
// its row would keep the name it was added with until the end.
void ShowProgress(TaskRecord& record, const FetchReport& report) {
    if (!report.strFileName.empty()) {
        record.strFileName = report.strFileName;
    }
    record.nReceived = report.nReceived;
    record.nLength = report.nLength;
    record.bProgressKnown = true;
}

}  // namespace

CTaskReportPump::CTaskReportPump(CTaskTable& table)
    : m_table(table), m_reports([this](Report report) { Deliver(std::move(report)); }) {}

void CTaskReportPump::PostFetchProgress(const FetchReport& report) {
    m_reports.Post({report, nullptr});
}

void CTaskReportPump::RequestCredentials(std::shared_ptr<CredentialsRequest> request) {
    m_reports.Post({{}, std::move(request)});
}

void CTaskReportPump::Deliver(Report report) {
    // A credentials dialog runs a nested event loop that may deliver the next reports
    // itself; the queue still hands them over in the order they were posted.
    if (report.credentials) {
        m_table.OnCredentialsRequest(std::move(report.credentials));
    } else {
        m_table.OnFetchProgress(report.fetch);
    }
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): virtual; an override may keep it
void CTaskTable::OnCredentialsRequest(std::shared_ptr<CredentialsRequest> request) {
    // Without a screen nobody can answer: the worker ends as refused.
    request->Answer(false, {}, {});
}

void CTaskTable::OnFetchProgress(const FetchReport& report) {
    const int code = report.code;
    const int reportId = report.reportId;
    if (reportId < 0) {
        return;
    }
    MediaFetcher* fetcher = FetcherInSlot(reportId);
    // Reports of a fetcher that Start has replaced no longer speak for the row.
    if (!fetcher || fetcher->Serial() != report.fetcherSerial || fetcher->ReportId() != reportId) {
        return;
    }
    const int row = FindRowByTaskId(reportId);
    if (IsTerminalFetchCode(code)) {
        m_reportedBytes.erase(reportId);
        if (code != FETCH_DONE) {
            m_endedSerials.insert(report.fetcherSerial);
        }
    } else {
        m_reportedBytes[reportId] = {report.fetcherSerial, report.nReceived, report.nStartOffset,
                                     report.nStartTick};
    }
    if (report.resume && row >= 0) {
        // The kept list saves what the worker last said its part file holds.
        m_taskModel.Update(row, [&report](TaskRecord& record) { record.resume = *report.resume; });
    }
    switch (code) {
        case FETCH_STOPPED:
            LowerRunning();
            fetcher->RequestStop();
            if (row >= 0) {
                // The part file keeps what arrived; the row shows it.
                m_taskModel.Update(row, [&report](TaskRecord& record) {
                    record.strFileName = report.strFileName;
                    ShowProgress(record, report);
                });
                SetTaskState(row, TASK_STOP, "stopped");
                RepaintList();
            }
            break;
        case FETCH_LENGTH:
            if (row >= 0) {
                m_taskModel.Update(row, [&report](TaskRecord& record) {
                    record.strFileName = report.strFileName;
                    record.nSize = report.nLength;
                    record.bSizeKnown = true;
                });
                RepaintList();
            }
            break;
        case FETCH_DATA:
            fetcher->DataReportHandled();
            m_taskModel.Update(row,
                               [&report](TaskRecord& record) { ShowProgress(record, report); });
            break;
        case FETCH_RETRYING:
            // The row keeps downloading; its tooltip says what failed and that it waits.
            m_taskModel.Update(row, [&report](TaskRecord& record) {
                record.strReason = report.strRetryNote;
                ShowProgress(record, report);
            });
            break;
        case FETCH_DONE:
            LowerRunning();
            if (row >= 0) {
                m_taskModel.Update(row, [&report](TaskRecord& record) {
                    if (report.nLength == 0) {
                        // Without an announced length, the size is known only now.
                        record.nSize = report.nReceived;
                        record.bSizeKnown = true;
                    }
                    // The name it was given in the end: the media's extension, or the
                    // next free one when the name was taken meanwhile.
                    record.strFileName = report.strFileName;
                    record.resume = {};
                    // A FETCH_DATA posted earlier may have carried a count short of it.
                    ShowProgress(record, report);
                });
                SetTaskState(row, TASK_FINISH, "downloaded");
                RepaintList();
            }
            m_pFetchers[reportId].reset();
            break;
        default:
            if (code >= FETCH_TRANSFER_ERROR && code <= FETCH_BAD_URL) {
                LowerRunning();
                if (row >= 0) {
                    m_taskModel.Update(row, [&report](TaskRecord& record) {
                        record.strFileName = report.strFileName;
                    });
                    FailTask(row, report.strFailure);
                }
            }
            break;
    }
    if (IsTerminalFetchCode(code)) {
        StartWaitingDownloads();  // a place is free
    }
}

std::string CTaskTable::GetSpeedText() const {
    return GetSpeedText(GetTickCount());
}

std::string CTaskTable::GetSpeedText(std::uint32_t nowTick) const {
    // The rate is the growth of the total received by all downloads over a short
    // window, so it sinks to 0 as soon as nothing arrives.
    constexpr std::uint32_t kWindowMs = 3000;
    std::map<std::uint64_t, std::uint64_t> seen;
    const std::uint64_t totalBefore = m_nSpeedTotal;
    std::uint32_t longestRun = 0;  // of the fetchers seen for the first time
    bool running = false;
    for (int row = 0; row < GetItemCount(); ++row) {
        const int taskId = TaskIdAt(row);
        const MediaFetcher* fetcher = FetcherInSlot(taskId);
        if (!fetcher || GetTaskState(row) != TASK_DOWNLOADING) {
            continue;
        }
        running = true;
        // What the reports said: at most one data report's interval behind the worker,
        // far finer than the window.
        const auto reported = m_reportedBytes.find(taskId);
        if (reported == m_reportedBytes.end() || reported->second.serial != fetcher->Serial()) {
            continue;  // nothing reported yet
        }
        const ReportedBytes& run = reported->second;
        const std::uint64_t received = run.received;
        const auto before = m_speedSeen.find(run.serial);
        // A fetcher seen for the first time counts from what its part file held.
        std::uint64_t last = run.startOffset;
        if (before != m_speedSeen.end()) {
            last = before->second;
        } else if (received > last) {
            longestRun =
                std::max(longestRun, std::min<std::uint32_t>(nowTick - run.startTick, kWindowMs));
        }
        if (received >= last) {
            m_nSpeedTotal += received - last;
        }
        seen[run.serial] = received;
    }
    if (m_speedSamples.empty() && longestRun > 0) {
        m_speedSamples.emplace_back(nowTick - longestRun, totalBefore);
    }
    m_speedSeen = std::move(seen);
    if (!running) {
        m_speedSamples.clear();  // nothing downloads: nothing arrives
        return "0 KB";
    }
    m_speedSamples.emplace_back(nowTick, m_nSpeedTotal);
    while (m_speedSamples.size() > 1 &&
           static_cast<std::uint32_t>(nowTick - m_speedSamples.front().first) > kWindowMs) {
        m_speedSamples.erase(m_speedSamples.begin());
    }
    const auto& [firstTick, firstTotal] = m_speedSamples.front();
    const std::uint32_t elapsed = nowTick - firstTick;
    const std::uint64_t bytes = m_nSpeedTotal - firstTotal;
    if (bytes == 0 || elapsed == 0) {
        return "0 KB";
    }
    return FormatSpeed(bytes, elapsed);
}

}  // namespace tamsel
