/*
 * Turns a typed address into the service's result page and HTTP status. AnswerForAddress adds a
 * default scheme, fetches the page and maps each fetch failure to an explanation. It then collects
 * media candidates, under the shared analysis lock when a PageMemory is given, drops the page,
 * confirms the candidates by probing and renders the chosen media. Cancellation is checked after
 * the lock is taken and again after probing, and it is answered 503.
 */
#include "service/ResultAnswer.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "base/AsciiText.h"
#include "service/MediaChoice.h"
#include "service/MediaFinder.h"
#include "service/MediaProbe.h"
#include "service/ServicePages.h"

namespace tamsel {

namespace {

// A result page with no media, carrying `why` as its reason.
ResultAnswer Explain(const std::string& address, int status, const std::string& why,
                     const std::string& formKey) {
    return {status, RenderResultPage(address, {}, why, formKey)};
}

}  // namespace

std::string WithDefaultScheme(const std::string& address) {
    const std::size_t colon = address.find(':');
    const std::size_t slash = address.find_first_of("/?#");
    if (address.empty() || address.find("://") != std::string::npos) {
        return address;
    }
    // "javascript:", "mailto:" and the like name a scheme; "host:8080/x" names a port.
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        const std::size_t digits = address.find_first_not_of("0123456789", colon + 1);
        const bool port = digits > colon + 1 && (digits == std::string::npos || digits == slash);
        if (!port) {
            return address;
        }
    }
    return "http://" + address;
}

ResultAnswer AnswerForAddress(const std::string& typed, const PageFetchLimits& limits,
                              const std::atomic<bool>& cancel, const std::string& formKey,
                              PageMemory* memory) {
    if (typed.empty()) {
        return Explain(typed, 200, "Type the address of a video page into the box.", formKey);
    }
    const std::string address = WithDefaultScheme(typed);
    // The page's time bounds its probes too: a page read slowly leaves them less.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    FetchedPage page = FetchPage(address, limits, cancel, memory);
    using Outcome = FetchedPage::Outcome;
    switch (page.outcome) {
        case Outcome::kBadAddress:
            return Explain(address, 200,
                           "Only web addresses that begin with http:// or https:// can be read.",
                           formKey);
        case Outcome::kMalformed:
            return Explain(address, 200, "This is not a well-formed web address.", formKey);
        // The service itself answered: the page, not the service, failed, and
        // asking again at once would not help. Said on a normal result page.
        case Outcome::kUnreachable:
            return Explain(address, 200, "The page could not be reached: " + page.error + ".",
                           formKey);
        case Outcome::kTimeout:
            return Explain(address, 200, "The page did not answer in time.", formKey);
        case Outcome::kTooManyRedirects:
            return Explain(address, 200, "The page sends its visitors on too many redirects.",
                           formKey);
        case Outcome::kCancelled:
            return Explain(address, 503, "The service is stopping.", formKey);
        case Outcome::kBusy:
            return Explain(address, 503, kBusyMessage, formKey);
        case Outcome::kOk:
            break;
    }
    // A fetched error status is still answered 200 with a reason, like the unreachable cases
    // above.
    if (page.status >= 400) {
        return Explain(address, 200,
                       "The page answered with error " + std::to_string(page.status) +
                           ", so there is no video to find.",
                       formKey);
    }
    std::vector<MediaCandidate> candidates;
    std::size_t videoPages = 0;
    {
        std::unique_lock<std::mutex> analysis;
        if (memory != nullptr) {
            analysis = std::unique_lock<std::mutex>(memory->AnalysisLock());
            // Waiting for the lock may take long, so a stop requested meanwhile is answered before
            // any analysis starts.
            if (cancel.load()) {
                return Explain(address, 503, "The service is stopping.", formKey);
            }
        }
        // A response that is itself media becomes the only candidate; a kind that is not a video
        // kind is taken as a progressive file.
        if (IsMediaContentType(page.contentType)) {
            MediaCandidate self;
            self.address = page.finalUrl;
            self.origin = MediaOrigin::kVideoElement;
            self.kind = KindOf(page.finalUrl, page.contentType);
            if (!IsVideoKind(self.kind)) {
                self.kind = MediaKind::kProgressive;
            }
            candidates.push_back(self);
        } else {
            candidates = CollectMediaCandidates(page.body, page.finalUrl, &videoPages);
        }
    }
    // Kept before the page is cleared below, because the probes need them.
    const std::string pageUrl = page.finalUrl;
    const std::string pageServerIp = page.serverIp;
    page = {};  // the body and its share go before any probe or the answer
    // Probes wait on other servers: not under the analysis lock.
    videoPages +=
        ConfirmByProbe(candidates, pageUrl, pageServerIp, deadline, limits.maxRedirects, cancel);
    if (cancel.load()) {
        return Explain(address, 503, "The service is stopping.", formKey);
    }
    const std::vector<OfferedMedia> offered = ChooseMedia(candidates);
    // When nothing is offered but collection or probing counted video pages, the reason names
    // those pages instead of saying no video was found.
    return {200,
            RenderResultPage(address, offered,
                             offered.empty() && videoPages > 0 ? kOnlyPagesMessage
                                                               : "No video was found on this page.",
                             formKey)};
}

}  // namespace tamsel
