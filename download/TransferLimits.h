#pragma once
// The limits every download of the process keeps, in one place: how many connections
// go to one server and to one file or stream, how long a server may keep a connection
// waiting, and how soon a stop is seen.

#include <chrono>

namespace tamsel {

// Connections to one server across all downloads of the process (CServerSlots).
inline constexpr int kServerCap = 8;
// Connections one file fetched in pieces runs at most.
inline constexpr int kFileConnections = 8;
// Segments of one stream track fetched at the same time, at most. A stream begins with
// one connection and opens another each time a segment comes slowly.
inline constexpr int kStreamConnections = 4;

// A connection not made within this ends the transfer.
inline constexpr std::chrono::milliseconds kConnectTimeout{std::chrono::seconds(30)};
// A transfer that receives nothing for this long ends.
inline constexpr std::chrono::milliseconds kIdleTimeout{std::chrono::seconds(60)};
// An answer whose head is not complete within this ends (FetchFloor).
inline constexpr std::chrono::milliseconds kHeadDeadline{std::chrono::seconds(30)};

// The longest a transfer loop waits for its sockets before it looks at the stop flag
// again: a Stop ends every download within this.
inline constexpr std::chrono::milliseconds kStopTick{50};

}  // namespace tamsel
