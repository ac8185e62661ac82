#pragma once
// A picture and its sound as two files (a player's set-up names both and no manifest
// joins them), carried in one address: the picture's with the sound's in its fragment,
// which no server ever sees. The service offers it on a link marked as a stream; the
// fetcher reads both back and fetches them as the two tracks of a stream.

#include <string>

namespace tamsel {

// What stands between the picture's address and the sound's (percent-encoded).
inline constexpr const char* kPairSoundMark = "#tamsel-sound=";

// The picture's address (its own fragment dropped) and the sound's in one.
std::string PairAddress(const std::string& video, const std::string& audio);

// True when `address` is one PairAddress wrote and both halves are http or https
// addresses; `video` and `audio` then hold them.
bool SplitPairAddress(const std::string& address, std::string& video, std::string& audio);

}  // namespace tamsel
