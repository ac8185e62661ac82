#pragma once
// What the link resolver may ask of the task table: the queue of page addresses and
// its cursor, the tasks found by their page address, the hand-over of a found media
// address and the count of downloads running. The table implements it on its task
// records; the resolver sees nothing else.

#include <string>

namespace tamsel {

// Downloads at once; the next page or kept task waits for a place.
inline constexpr int kMaxRunning = 3;

class CResolverHost {
public:
    // The address at the queue's cursor: the next one to resolve; "" when none is left.
    virtual std::string NextQueuedUrl() const = 0;
    // Puts the cursor just past url; false when url is not queued (its task was deleted).
    virtual bool MoveQueuePast(const std::string& url) = 0;
    // Puts the cursor past the address at it, given up; nothing at the end.
    virtual void SkipQueuedUrl() = 0;

    // The row of the task for a page address, -1 when none.
    virtual int FindRowByUrl(const std::string& url) const = 0;
    virtual int TaskIdAt(int row) const = 0;
    // Hands the media address a page gave to the task of `row`. A task that waits for
    // one takes it (named after the page's title when one arrived), goes DownLoading and
    // starts its download; `stream`: the service marked the address as a stream (HLS or
    // DASH), whatever its name says, and the task keeps the mark for later Starts.
    // True when a download started; any other task is left as it is.
    virtual bool StartFoundMedia(int row, const std::string& mediaUrl, bool stream) = 0;
    virtual void RepaintList() = 0;
    // Marks the task of `row` failed and keeps `reason` (one sentence for the user) where
    // the user and the log see it. Every failure of a task goes through here.
    virtual void FailTask(int row, const std::string& reason) = 0;
    // Tells the user something that holds up every task (a message box).
    virtual void TellUser(const std::string& text) = 0;

    // Downloads running. A page that started one raises it; the download's end lowers it.
    virtual int Running() const = 0;
    virtual void RaiseRunning() = 0;

protected:
    virtual ~CResolverHost() = default;
};

}  // namespace tamsel
