#pragma once
// The memory the service's page reads hold together, bounded for the whole service.
// The bodies of the reads in flight, and their answers until each is sent, share one
// budget: a read whose body or answer would pass it is answered "busy". And one read
// at a time turns its body into a tree and its candidates, the step whose memory
// depends on the page's shape (bounded per page by kMaxPageNodes and kMaxJsonNodes).

#include <atomic>
#include <cstddef>
#include <mutex>

namespace tamsel {

class PageMemory {
public:
    explicit PageMemory(std::size_t bodyBytes) : m_nLimit(bodyBytes) {}
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;

    // Held while one read is analysed.
    std::mutex& AnalysisLock() { return m_analysis; }
    // Body bytes taken now, by all reads.
    std::size_t BodyBytesInUse() const { return m_nUsed.load(); }

private:
    friend class BodyShare;
    bool Take(std::size_t bytes);
    void Give(std::size_t bytes);

    const std::size_t m_nLimit;
    std::atomic<std::size_t> m_nUsed{0};
    std::mutex m_analysis;
};

// One read's part of the body budget, given back when it goes. Without a PageMemory
// every size is granted.
class BodyShare {
public:
    BodyShare() = default;
    explicit BodyShare(PageMemory* memory) : m_pMemory(memory) {}
    ~BodyShare();
    BodyShare(BodyShare&& other) noexcept;
    BodyShare& operator=(BodyShare&& other) noexcept;
    BodyShare(const BodyShare&) = delete;
    BodyShare& operator=(const BodyShare&) = delete;

    // Makes the share `bytes` if it is smaller; false (and unchanged) when the budget
    // has not that much left.
    bool GrowTo(std::size_t bytes);
    std::size_t Size() const { return m_nBytes; }

private:
    PageMemory* m_pMemory = nullptr;
    std::size_t m_nBytes = 0;
};

}  // namespace tamsel
