/*
 * Drives a hidden browser through the local service to turn queued page addresses into download
 * links, one page at a time. A queued task sends an idle resolver to the service's home page, and
 * when that page loads every text input of its forms takes the next queued address and is
 * submitted. When the result page loads, the resolver collects its links and hands the first to
 * the host. It then moves on, or waits while kMaxRunning downloads run. Service errors lead to
 * about:blank and a later retry from the home page. A security error while another program holds
 * the port blocks the resolver until a check finds the port its own again.
 */
#include "tasks/LinkResolver.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdint>

#include "base/AsciiText.h"
#include "resolve/DownloadLinks.h"
#include "resolve/HiddenBrowser.h"
#include "resolve/NavigationCodes.h"
#include "service/ServiceContract.h"
#include "tasks/TasksLog.h"

namespace tamsel {

namespace {

// Compared against m_nNavRetries; only when the count exceeds 10 is the address at the cursor
// failed and skipped.
constexpr int kRetryBound = 10;       // give an address up once retries exceed this
// A failed start on about:blank falls back to the home page at most three times: the counts go 1,
// 2, 3, and the next failure resets to 0 and rests in Idle.
constexpr int kNavFallbackBound = 3;  // fall-backs to the home page in a row
constexpr const char* kAboutBlank = "about:blank";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The failures that mean "the service did not answer": HTTP client and server
// errors and the transport failures of the browser.
bool IsServiceFailureCode(int statusCode) {
    // Cast so that codes negative as int compare within the unsigned ranges below.
    const auto code = static_cast<std::uint32_t>(statusCode);
    return (statusCode >= 400 && statusCode <= 415) || (statusCode >= 500 && statusCode <= 505) ||
           (code >= 0x800C0002u && code <= 0x800C0010u) ||
           (code >= 0x800C0014u && code <= 0x800C0016u);
}

}  // namespace

const char* ResolvePhaseName(ResolvePhase phase) {
    switch (phase) {
        case ResolvePhase::Idle:
            return "Idle";
        case ResolvePhase::Resolving:
            return "Resolving";
        case ResolvePhase::Deferred:
            return "Deferred";
        case ResolvePhase::NavError:
            return "NavError";
        case ResolvePhase::Blocked:
            return "Blocked";
        case ResolvePhase::BlockedChecking:
            return "BlockedChecking";
    }
    return "unknown phase";
}

CLinkResolver::CLinkResolver(CResolverHost& host) : m_host(host) {}

CLinkResolver::~CLinkResolver() = default;

// Entering the phase already held does nothing and logs nothing, so callers may enter phases
// freely.
void CLinkResolver::EnterPhase(ResolvePhase phase, const char* why) {
    if (phase == m_phase) {
        return;
    }
    qCDebug(lcTasks).noquote() << "resolver" << ResolvePhaseName(m_phase) << "\u2192"
                               << ResolvePhaseName(phase) << "(" + QString::fromUtf8(why) + ")";
    m_phase = phase;
}

void CLinkResolver::CreateBrowser() {
    if (m_pBrowser) {
        return;
    }
    // Made only once. Every load is first put to m_guard.Admit, and every request carries the
    // headers m_guard.ProofHeaders gives for its address.
    m_pBrowser = std::make_unique<CHiddenBrowser>();
    CHiddenBrowser* browser = m_pBrowser.get();
    browser->put_Silent(true);
    browser->SetLoadGate([this](const std::string& url, const std::function<bool()>& cancelled) {
        return m_guard.Admit(url, cancelled);
    });
    browser->SetRequestHeaders(
        [this](const std::string& url) { return m_guard.ProofHeaders(url); });
    // The browser is the connections' context: they end with it, and the resolver owns it.
    QObject::connect(browser, &CHiddenBrowser::DocumentComplete, browser,
                     [this](const std::string& url) { OnDocumentComplete(url); });
    QObject::connect(
        browser, &CHiddenBrowser::NavigateError, browser,
        [this](const std::string& url, int statusCode) { OnNavigateError(url, statusCode); });
}

void CLinkResolver::OnTaskQueued() {
    // Rebinds the guard for every queued task, but only an Idle resolver starts at the home page;
    // in other phases the task waits in the queue.
    m_guard.BindOwnService();
    if (m_phase == ResolvePhase::Idle) {
        EnterPhase(ResolvePhase::Resolving, "a task was queued");
        NavigateTo(ServiceBaseAddress());
    }
}

void CLinkResolver::NavigateTo(const std::string& url) {
    if (!m_pBrowser) {
        return;
    }
    // A started navigation resets the fall-back count. After a failed start it is always the home
    // page that is tried next, never the failed url again.
    if (m_pBrowser->Navigate2(url)) {
        m_nNavFallbacks = 0;
        return;
    }
    if (m_nNavFallbacks >= kNavFallbackBound) {
        // The browser cannot start anything: rest, so that the next New tries afresh.
        m_nNavFallbacks = 0;
        EnterPhase(ResolvePhase::Idle, "the browser could start nothing");
        return;
    }
    ++m_nNavFallbacks;
    NavigateTo(ServiceBaseAddress());
}

// bHomePage picks the test: an exact match with the base address for the home page, or a contained
// result marker for a result page.
int CLinkResolver::IsServiceUrl(const std::string& url, int bHomePage) const {
    const std::string address = TrimBlanks(url);
    if (bHomePage != 0) {
        return address == ServiceBaseAddress() ? 1 : 0;
    }
    return Contains(address, ServiceResultMarker()) ? 1 : 0;
}

void CLinkResolver::SubmitPageUrl(const std::string& pageUrl) {
    CHtmlDocument* document = m_pBrowser ? m_pBrowser->get_Document() : nullptr;
    const int forms = document != nullptr ? document->FormCount() : 0;
    if (forms == 0) {
        // Nothing to submit to: rest, so that the next New reloads the home page.
        EnterPhase(ResolvePhase::Idle, "the service's page has no form");
        return;
    }
    // Recorded before submitting, so the result page can be tied to this address even if the
    // queue's cursor moves meanwhile.
    m_strSubmittedUrl = pageUrl;
    for (int i = 0; i < forms; ++i) {
        // Every form on the page is filled and submitted, not just the first.
        FillForm(i, pageUrl, 1);
    }
}

void CLinkResolver::FillForm(int formIndex, const std::string& value, int bSubmit) {
    CHtmlDocument* document = m_pBrowser ? m_pBrowser->get_Document() : nullptr;
    CHtmlForm* form = document != nullptr ? document->FormAt(formIndex) : nullptr;
    if (form == nullptr) {
        return;
    }
    for (int j = 0; j < form->get_length(); ++j) {
        CHtmlFormElement* element = form->item(j);
        if (element == nullptr || element->m_strTag != "input") {
            continue;
        }
        // Any input whose type contains "text", in any case, takes the value; other inputs are
        // left as they are.
        if (Contains(AsciiLower(element->m_strType), "text")) {
            element->SetValue(value);
        }
    }
    if (bSubmit != 0) {
        m_pBrowser->SubmitForm(formIndex);
    }
}

void CLinkResolver::OnDocumentComplete(const std::string& url) {
    // A service page of either kind ends a Blocked phase, since the port has answered as this
    // user's service.
    if (IsServiceUrl(url, 1) == 1 || IsServiceUrl(url, 0) == 1) {
        OnServicePageLoaded();
    }
    // The home page starts the next queued address, or rests when none waits.
    if (IsServiceUrl(url, 1) == 1) {
        const std::string next = m_host.NextQueuedUrl();
        if (!next.empty()) {
            SubmitPageUrl(next);
        } else {
            EnterPhase(ResolvePhase::Idle, "nothing left to resolve");
        }
    }
    // A result page with no submitted address, such as after a reload, goes no further.
    if (IsServiceUrl(url, 0) != 1 || m_strSubmittedUrl.empty()) {
        return;
    }
    // The result page belongs to the address that was submitted, wherever the cursor
    // stands now (tasks may have been deleted while the page loaded).
    const std::string submitted = m_strSubmittedUrl;
    // When the submitted task is gone, no links are collected, but the resolver still moves on.
    if (m_host.MoveQueuePast(submitted)) {
        CollectDownloadLinks(submitted);
        // Only a page that started a download takes a place; its end gives it back.
        if (HandOffLinks()) {
            m_host.RaiseRunning();
        }
    }
    m_strSubmittedUrl.clear();
    ResolveNextOrDefer();
}

void CLinkResolver::OnNavigateError(const std::string& url, int statusCode) {
    // Errors for other addresses, or codes outside the service's failure ranges, leave the phase
    // untouched.
    if (!Contains(AsciiLower(url), AsciiLower(ServiceBaseAddress())) ||
        !IsServiceFailureCode(statusCode)) {
        return;
    }
    // A security error counts as a stranger only when the guard confirms it; otherwise it is
    // handled like any other failure.
    if (statusCode == NavStatus(INET_E_SECURITY_PROBLEM) && m_guard.HeldByStranger()) {
        OnServiceHeldByStranger();
        return;
    }
    EnterPhase(ResolvePhase::NavError, "the service failed");
    // Leaving the failed page; the retry starts again from the home page.
    NavigateTo(kAboutBlank);
}

void CLinkResolver::ResolveNextOrDefer() {
    const std::string next = m_host.NextQueuedUrl();
    // While kMaxRunning downloads run, the resolver waits in Deferred until ResumeDeferred finds a
    // place free.
    if (m_host.Running() >= kMaxRunning) {
        EnterPhase(ResolvePhase::Deferred, "three downloads run");
        return;
    }
    if (next.empty()) {
        EnterPhase(ResolvePhase::Idle, "nothing left to resolve");
        return;
    }
    EnterPhase(ResolvePhase::Resolving, "the next page");
    SubmitPageUrl(next);
}

void CLinkResolver::ResumeDeferred() {
    // Only a Deferred resolver resumes; in any other phase a free place changes nothing here.
    if (m_host.Running() >= kMaxRunning || m_phase != ResolvePhase::Deferred) {
        return;
    }
    const std::string next = m_host.NextQueuedUrl();
    if (next.empty()) {
        EnterPhase(ResolvePhase::Idle, "nothing left to resolve");
        return;
    }
    EnterPhase(ResolvePhase::Resolving, "a download place is free");
    SubmitPageUrl(next);
}

void CLinkResolver::OnServicePageLoaded() {
    if (IsServiceBlocked()) {
        EnterPhase(ResolvePhase::Resolving, "the service's port is ours again");
    }
}

void CLinkResolver::OnServiceHeldByStranger() {
    // Nothing was sent; the address at the cursor stays there until the port is ours.
    EnterPhase(ResolvePhase::Blocked, "another program holds the service's port");
    // Once m_bToldOfStranger is set, later blocks only change the phase.
    if (m_bToldOfStranger != 0 || !m_pBrowser) {
        return;
    }
    m_bToldOfStranger = 1;
    // Told from the event loop, not from inside the browser's report.
    QTimer::singleShot(0, m_pBrowser.get(),
                       [this] { m_host.TellUser(ServicePortTakenMessage(ServicePort())); });
}

std::string CLinkResolver::ServiceNotice() const {
    return IsServiceBlocked() ? ServicePortTakenStatus(ServicePort()) : std::string();
}

std::string CLinkResolver::ReadingPage() const {
    // The submitted address counts as being read only while Resolving; a Deferred or Blocked
    // resolver shows none.
    const bool reading = m_phase == ResolvePhase::Resolving;
    return reading ? m_strSubmittedUrl : std::string();
}

std::string CLinkResolver::StatusNotice() const {
    // A blocked port outranks the page being read in the status line.
    if (std::string blocked = ServiceNotice(); !blocked.empty()) {
        return blocked;
    }
    const std::string page = ReadingPage();
    return page.empty() ? std::string() : "Reading the page " + page + " \u2026";
}

std::string CLinkResolver::WaitNote(const std::string& pageUrl) const {
    // The task being read gets the reading note; while Deferred, every other task gets the waiting
    // note.
    if (!pageUrl.empty() && pageUrl == ReadingPage()) {
        return kReadingPageNote;
    }
    return IsDeferred() ? kWaitingForPlaceNote : std::string();
}

void CLinkResolver::RetryAfterNavError() {
    m_guard.BindOwnService();
    // A Blocked resolver counts no retries; it rechecks the port from the home page for as long as
    // tasks wait.
    if (m_phase == ResolvePhase::Blocked) {
        if (m_host.NextQueuedUrl().empty()) {
            // Every waiting task was deleted: rest until the next one.
            EnterPhase(ResolvePhase::Idle, "nothing waits for the service");
            m_strSubmittedUrl.clear();
            return;
        }
        EnterPhase(ResolvePhase::BlockedChecking, "the port is checked again");
        NavigateTo(ServiceBaseAddress());
        return;
    }
    if (m_phase != ResolvePhase::NavError) {
        return;
    }
    // For example, with the count at 11 the address at the cursor is failed and skipped, and the
    // count restarts at 0. It becomes 1 for this retry, so the next address gets a fresh run.
    if (m_nNavRetries > kRetryBound) {
        const std::string current = m_host.NextQueuedUrl();
        if (!current.empty()) {
            FailResolution(m_host.FindRowByUrl(current), current,
                           "The link service kept failing; given up after " +
                               std::to_string(m_nNavRetries) + " retries.");
            m_host.SkipQueuedUrl();
        }
        m_strSubmittedUrl.clear();
        m_nNavRetries = 0;
    }
    ++m_nNavRetries;
    EnterPhase(ResolvePhase::Resolving, "the service's home page is loaded again");
    NavigateTo(ServiceBaseAddress());
}

void CLinkResolver::CollectDownloadLinks(const std::string& pageUrl) {
    // All three are cleared first, so a page without a document keeps no links or reason from the
    // previous one.
    m_foundLinks.clear();
    m_streamLinks.clear();
    m_strResultReason.clear();
    const CHtmlDocument* document = m_pBrowser ? m_pBrowser->get_Document() : nullptr;
    if (document == nullptr) {
        return;
    }
    m_strResultReason = document->ElementText(kResultReasonId);
    m_foundLinks = CollectDownloadLinksFrom(*document, pageUrl, ServiceBaseAddress());
    for (const CHtmlLink& link : document->m_links) {
        // A link counts as a stream only if it was collected and its title starts with
        // kStreamLinkTitle.
        if (m_foundLinks.count(link.m_strHref) != 0 &&
            link.m_strTitle.rfind(kStreamLinkTitle, 0) == 0) {
            m_streamLinks.insert(link.m_strHref);
        }
    }
}

bool CLinkResolver::HandOffLinks() {
    // With no links, the page's task fails with the service's own reason when it gave one. False
    // leaves the running count unchanged.
    if (m_foundLinks.empty()) {
        const std::string page =
            m_strSubmittedUrl.empty() ? m_host.NextQueuedUrl() : m_strSubmittedUrl;
        if (!page.empty()) {
            // The service says why (an unreachable page, an error answer, no media).
            FailResolution(
                m_host.FindRowByUrl(page), page,
                m_strResultReason.empty() ? "The page has no video." : m_strResultReason);
        }
        return false;
    }
    // m_foundLinks is keyed by link with its page as the value, so the first entry's page finds
    // the task's row; a deleted task gives a negative row.
    const std::string page = m_foundLinks.begin()->second;
    const int row = m_host.FindRowByUrl(page);
    if (row < 0) {
        return false;
    }
    // The first link with a non-empty address is the one handed off; any others are not used.
    const auto link = std::find_if(m_foundLinks.begin(), m_foundLinks.end(),
                                   [](const auto& entry) { return !entry.first.empty(); });
    if (link == m_foundLinks.end()) {
        return false;
    }
    // A link marked as a stream is downloaded as the video its playlist lists.
    return m_host.StartFoundMedia(row, link->first, m_streamLinks.count(link->first) != 0);
}

void CLinkResolver::FailResolution(int row, const std::string& pageUrl, const std::string& reason) {
    if (row < 0) {
        return;  // its task was deleted meanwhile
    }
    // The address is quoted and escaped: it comes from the user or a hostile page.
    qCDebug(lcTasks) << "task" << m_host.TaskIdAt(row) << "for" << QString::fromStdString(pageUrl)
                     << "not resolved";
    m_host.FailTask(row, reason);
}

}  // namespace tamsel
