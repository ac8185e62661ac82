#pragma once
// The link resolver: drives the hidden browser through the extraction service one page
// address at a time, reads the "Download" links of each result page and hands the first
// of them to its task. It sees the task table only through CResolverHost. Everything
// here runs on the user-interface thread; the frame's timers pace the retries and the
// deferred submissions.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "tasks/ResolverHost.h"
#include "tasks/ServiceGuard.h"

namespace tamsel {

class CHiddenBrowser;

// Where the resolver stands; it is in exactly one phase and enters each through EnterPhase.
enum class ResolvePhase {
    Idle,             // nothing to resolve, or the browser could start nothing: the next New starts
    Resolving,        // the service's pages load for the address at the queue's cursor
    Deferred,         // three downloads run: the next page waits for a place (ResumeDeferred)
    NavError,         // the service failed: the retry clock loads its home page again
    Blocked,          // another program holds the service's port: the retry clock checks it
    BlockedChecking,  // the home page loads again to see whether the port is ours now
};

// "Idle", "Resolving", ... for the log.
const char* ResolvePhaseName(ResolvePhase phase);

// A waiting task's tooltip while the service reads its page, and while every download
// place is taken.
inline constexpr const char* kReadingPageNote = "Reading the page \u2026";
inline constexpr const char* kWaitingForPlaceNote = "Waiting for a free place.";

class CLinkResolver {
public:
    explicit CLinkResolver(CResolverHost& host);
    // Cancels a page still loading; no browser event reaches the resolver afterwards.
    ~CLinkResolver();
    CLinkResolver(const CLinkResolver&) = delete;
    CLinkResolver& operator=(const CLinkResolver&) = delete;

    void CreateBrowser();
    void NavigateTo(const std::string& url);
    int IsServiceUrl(const std::string& url, int bHomePage) const;
    void SubmitPageUrl(const std::string& pageUrl);
    void FillForm(int formIndex, const std::string& value, int bSubmit);
    void OnDocumentComplete(const std::string& url);
    void OnNavigateError(const std::string& url, int statusCode);
    void ResolveNextOrDefer();
    void ResumeDeferred();
    // The retry clock: binds the program's own service when its port is free, loads the
    // home page again after a failure of the service or while the port is held by
    // another program (that wait counts no retry).
    void RetryAfterNavError();
    void CollectDownloadLinks(const std::string& pageUrl);
    // Hands the first found link to its task; true when that started a download.
    bool HandOffLinks();
    // A task was queued: starts from the service's home page unless already resolving.
    void OnTaskQueued();

    // Read-only state.
    ResolvePhase Phase() const { return m_phase; }
    bool IsResolving() const { return m_phase != ResolvePhase::Idle; }
    bool IsDeferred() const { return m_phase == ResolvePhase::Deferred; }
    bool HasNavError() const { return m_phase == ResolvePhase::NavError; }
    int NavRetries() const { return m_nNavRetries; }
    int NavFallbacks() const { return m_nNavFallbacks; }
    const std::string& SubmittedUrl() const { return m_strSubmittedUrl; }
    const std::map<std::string, std::string>& FoundLinks() const { return m_foundLinks; }
    // The hidden browser; null before CreateBrowser.
    CHiddenBrowser* Browser() const { return m_pBrowser.get(); }
    // Who may receive the browser's loads of the service's address.
    CServiceGuard& Guard() { return m_guard; }
    // True while pages wait because another program holds the service's port.
    bool IsServiceBlocked() const {
        return m_phase == ResolvePhase::Blocked || m_phase == ResolvePhase::BlockedChecking;
    }
    // What the status bar says meanwhile; "" when nothing waits for that.
    std::string ServiceNotice() const;
    // The page address the service is reading now (it may take up to its page limit);
    // "" while none is read.
    std::string ReadingPage() const;
    // What the status bar's first pane says of the resolution: the service's port held
    // by another program, else the page being read; "" when neither.
    std::string StatusNotice() const;
    // Why the task of a page address that has no media address yet still waits:
    // its page is being read, or every download place is taken; "" otherwise.
    std::string WaitNote(const std::string& pageUrl) const;

private:
    // The one way into a phase; the move is logged with its reason.
    void EnterPhase(ResolvePhase phase, const char* why);
    // Marks the task of pageUrl failed and says why, once.
    void FailResolution(int row, const std::string& pageUrl, const std::string& reason);

    // A service page loaded: the port is ours again, whatever blocked it before.
    void OnServicePageLoaded();
    // The browser was refused the service's port: another program holds it.
    void OnServiceHeldByStranger();

    CResolverHost& m_host;
    // Declared before the browser, whose worker asks it: the browser goes first.
    CServiceGuard m_guard;
    std::unique_ptr<CHiddenBrowser> m_pBrowser;
    // Media address -> the page address it was found for.
    std::map<std::string, std::string> m_foundLinks;
    // Those of m_foundLinks the result page marks as streams (HLS, DASH).
    std::set<std::string> m_streamLinks;
    // Why the last result page offers nothing, as the service put it; "" when unsaid.
    std::string m_strResultReason;
    // The page address submitted last; its result page is credited to it.
    std::string m_strSubmittedUrl;
    ResolvePhase m_phase = ResolvePhase::Idle;
    int m_nNavRetries = 0;
    // Bounds NavigateTo's fall-back to the base address.
    int m_nNavFallbacks = 0;
    // The user was told, once in the run, that another program holds the service's port.
    int m_bToldOfStranger = 0;
};

}  // namespace tamsel
