#pragma once
// What a media fetcher tells whoever shows it: each report is a copy of the run's state
// as it stood when the worker posted it, so the receiving thread never reads the
// worker's own fields while it runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/FetchCodes.h"
#include "download/FetchOutputFile.h"
#include "download/SegmentPlan.h"

namespace tamsel {

class CredentialsRequest;

// What a stopped or failed run leaves for the next one: the part file this run created
// and what the server said about the resource, so a Start continues where it ended.
struct FetchResume {
    std::string strMediaUrl;   // the address the part file holds bytes of
    std::string strPartPath;   // folder + PartNameFor(strFileName)
    std::string strFileName;   // the name the file gets when complete
    FileIdentity identity;     // the part file as created; anything else is not ours
    std::string strValidator;  // ETag or Last-Modified of the answer that began it
    std::string strContentType;
    // After a run in pieces: the ranges of a resource of nLength bytes that the part file
    // holds, maybe with holes between them; anything else in it is fetched again. Empty:
    // every byte of the part file counts, from 0 on.
    std::vector<ByteRange> doneRanges;
    std::uint64_t nLength = 0;
    // A stream's: the part file holds the pieces [0, nStreamNext) of the stream
    // strStreamSignature names (StreamDownload::Signature), nStreamBytes bytes. While the
    // run goes on the file may hold more past them, which the next run cuts away.
    std::string strStreamSignature;
    std::size_t nStreamNext = 0;
    std::uint64_t nStreamBytes = 0;
    // A stream whose sound comes apart: strPartPath holds its picture, this part file its
    // sound, the pieces [0, nAudioNext) of it in nAudioBytes bytes.
    std::string strAudioPartPath;
    FileIdentity audioIdentity;
    std::size_t nAudioNext = 0;
    std::uint64_t nAudioBytes = 0;
    bool IsSet() const { return identity.IsSet() && !strPartPath.empty(); }
    bool IsStream() const { return IsSet() && !strStreamSignature.empty(); }
    bool IsPair() const { return IsSet() && audioIdentity.IsSet() && !strAudioPartPath.empty(); }
    bool operator==(const FetchResume&) const = default;
};

// One report of a run (FETCH_... in download/FetchCodes.h), its state copied at posting.
struct FetchReport {
    int code = 0;
    int reportId = 0;                 // the task number the run was started for
    std::uint64_t fetcherSerial = 0;  // MediaFetcher::Serial of the fetcher that posted it
    std::uint64_t nReceived = 0;      // bytes the run's files hold now
    std::uint64_t nLength = 0;        // the announced length; 0 while unknown
    std::uint64_t nStartOffset = 0;   // what the part files held when this run began
    std::uint32_t nStartTick = 0;     // GetTickCount when the answer began
    std::string strFileName;          // the name the file has or will have
    std::string strRetryNote;         // "Retrying (2 of 5) … " and why; "" unless waiting
    std::string strFailure;           // why the run failed, for the user; "" unless it did
    // The part file's record, when it changed since the run's last report, and on every
    // terminal report (empty there once the file is complete or nothing is left).
    std::optional<FetchResume> resume;
};

// Where a fetcher's reports go. Both calls are thread-safe and return at once; the
// sink keeps its own copy of whatever it needs later.
class FetchReportSink {
public:
    virtual ~FetchReportSink() = default;
    virtual void PostFetchProgress(const FetchReport& report) = 0;
    virtual void RequestCredentials(std::shared_ptr<CredentialsRequest> request) = 0;
};

}  // namespace tamsel
