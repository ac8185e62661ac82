/*
 * Keeps the service-wide body budget. PageMemory counts the bytes taken in one atomic, and each
 * BodyShare records what its read took and gives it back when destroyed or replaced by a move.
 */
#include "service/PageMemory.h"

#include <utility>

namespace tamsel {

bool PageMemory::Take(std::size_t bytes) {
    std::size_t used = m_nUsed.load();
    do {
        // Tested as used > limit - bytes so the sum cannot overflow; a failed
        // compare_exchange_weak reloads used, so the test repeats against the current count.
        if (bytes > m_nLimit || used > m_nLimit - bytes) {
            return false;
        }
    } while (!m_nUsed.compare_exchange_weak(used, used + bytes));
    return true;
}

void PageMemory::Give(std::size_t bytes) {
    m_nUsed.fetch_sub(bytes);
}

BodyShare::~BodyShare() {
    if (m_pMemory != nullptr) {
        m_pMemory->Give(m_nBytes);
    }
}

BodyShare::BodyShare(BodyShare&& other) noexcept
    : m_pMemory(std::exchange(other.m_pMemory, nullptr)),
      m_nBytes(std::exchange(other.m_nBytes, 0)) {}

BodyShare& BodyShare::operator=(BodyShare&& other) noexcept {
    if (this != &other) {
        if (m_pMemory != nullptr) {
            m_pMemory->Give(m_nBytes);
        }
        m_pMemory = std::exchange(other.m_pMemory, nullptr);
        m_nBytes = std::exchange(other.m_nBytes, 0);
    }
    return *this;
}

bool BodyShare::GrowTo(std::size_t bytes) {
    if (bytes <= m_nBytes) {
        return true;
    }
    if (m_pMemory != nullptr && !m_pMemory->Take(bytes - m_nBytes)) {
        return false;
    }
    m_nBytes = bytes;
    return true;
}

}  // namespace tamsel
