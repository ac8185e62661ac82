#include "download/StreamDownload.h"

#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

#include "download/DashManifest.h"
#include "download/DownloadLog.h"
#include "download/FetchCodes.h"
#include "download/FetchOutputFile.h"
#include "download/HlsPlaylist.h"
#include "download/StreamFetch.h"

namespace tamsel {

namespace {

constexpr const char* kUnreadable = "The stream's playlist cannot be read.";
constexpr const char* kKeyFailure = "The stream's key could not be fetched.";

// A key is 16 bytes; anything much longer is not a key.
constexpr std::size_t kMaxKeyBytes = 1024;

}  // namespace

StreamDownload::StreamDownload(const std::atomic<int>& stop, StreamReportHandlers handlers)
    : m_bStop(stop), m_handlers(std::move(handlers)) {
    if (!m_handlers.onLength) {
        m_handlers.onLength = [](std::uint64_t, bool) {};
    }
    if (!m_handlers.onWritten) {
        m_handlers.onWritten = [](std::uint64_t) {};
    }
}

StreamDownload::~StreamDownload() = default;

void StreamDownload::SetTimeouts(std::chrono::milliseconds connectTimeout,
                                 std::chrono::milliseconds idleTimeout) {
    m_connectTimeout = connectTimeout;
    m_idleTimeout = idleTimeout;
}

int StreamDownload::Fail(int code, std::string text, std::string detail) {
    m_strFailure = std::move(text);
    m_strDetail = std::move(detail);
    return code;
}

namespace {

bool EndsWithTs(const std::string& url) {
    const std::string path = url.substr(0, url.find_first_of("?#"));
    return path.size() >= 3 && path.compare(path.size() - 3, 3, ".ts") == 0;
}

}  // namespace

int StreamDownload::Prepare(const std::string& url) {
    SmallAnswer answer;
    std::string failure;
    const int code = FetchSmall(m_bStop, url, kMaxPlaylistBytes, m_connectTimeout, m_idleTimeout,
                                answer, failure);
    if (code != 0) {
        return Fail(code, "The stream's playlist could not be downloaded.", failure);
    }
    return PrepareFrom(answer.body, answer.finalUrl);
}

int StreamDownload::PrepareFrom(const std::string& text, const std::string& url) {
    m_strFailure.clear();
    m_strDetail.clear();
    m_pieces.clear();
    m_keys.clear();
    SmallAnswer answer;
    answer.body = text;
    answer.finalUrl = url;
    std::string failure;
    int code = 0;
    if (LooksLikeDashManifest(answer.body)) {
        return PrepareDash(answer.body, answer.finalUrl);
    }
    HlsPlaylist playlist = ParseHlsPlaylist(answer.body, answer.finalUrl);
    if (playlist.error.empty() && playlist.master) {
        const int chosen = ChooseHlsVariant(playlist.variants);
        if (chosen < 0) {
            return Fail(FETCH_TRANSFER_ERROR, kUnreadable, url + ": the playlist lists no variant");
        }
        const HlsVariant& variant = playlist.variants[static_cast<std::size_t>(chosen)];
        if (variant.separateAudio) {
            return Fail(FETCH_TRANSFER_ERROR, kSplitStreamRefusal);
        }
        const std::string variantUrl = variant.url;
        qCDebug(lcDownload) << "stream variant" << QString::fromStdString(variantUrl) << "at"
                            << variant.bandwidth << "bit/s";
        code = FetchSmall(m_bStop, variantUrl, kMaxPlaylistBytes, m_connectTimeout, m_idleTimeout,
                          answer, failure);
        if (code != 0) {
            return Fail(code, "The stream's playlist could not be downloaded.", failure);
        }
        playlist = ParseHlsPlaylist(answer.body, answer.finalUrl);
        if (playlist.error.empty() && playlist.master) {
            return Fail(FETCH_TRANSFER_ERROR, kUnreadable,
                        variantUrl + ": a variant is a master playlist");
        }
    }
    if (!playlist.error.empty()) {
        return Fail(FETCH_TRANSFER_ERROR, kUnreadable, answer.finalUrl + ": " + playlist.error);
    }
    for (const HlsKey& key : playlist.keys) {
        if (!key.IsClearKey()) {
            return Fail(FETCH_TRANSFER_ERROR, kDrmStreamRefusal);
        }
    }
    if (!playlist.endList) {
        return Fail(FETCH_TRANSFER_ERROR, kLiveStreamRefusal);
    }
    if (playlist.segments.empty()) {
        return Fail(FETCH_TRANSFER_ERROR, kUnreadable,
                    answer.finalUrl + ": the playlist lists no segments");
    }

    // Keys, once per address.
    std::map<std::string, std::string>& keyBytes = m_keys;
    for (const HlsKey& key : playlist.keys) {
        if (keyBytes.count(key.url) != 0) {
            continue;
        }
        SmallAnswer keyAnswer;
        code = FetchSmall(m_bStop, key.url, kMaxKeyBytes, m_connectTimeout, m_idleTimeout,
                          keyAnswer, failure);
        if (code != 0) {
            return Fail(code, kKeyFailure, "key " + failure);
        }
        if (keyAnswer.body.size() != 16) {
            return Fail(FETCH_TRANSFER_ERROR, kKeyFailure,
                        "key " + key.url + ": not 16 bytes long");
        }
        keyBytes.emplace(key.url, std::move(keyAnswer.body));
    }

    // The pieces in file order: each initialisation section before the first segment
    // that uses it.
    std::vector<StreamPiece>& pieces = m_pieces;
    bool announced = true;
    std::uint64_t length = 0;
    int lastInit = -1;
    const auto pieceFor = [&](const std::string& pieceUrl, const HlsByteRange& range, int keyIndex,
                              std::uint64_t sequence) {
        StreamPiece piece;
        piece.url = pieceUrl;
        piece.range = range;
        if (keyIndex >= 0) {
            const HlsKey& key = playlist.keys[static_cast<std::size_t>(keyIndex)];
            piece.key = &keyBytes.at(key.url);
            if (key.hasIv) {
                piece.iv = key.iv;
            } else {
                for (int i = 0; i < 8; ++i) {
                    piece.iv[15 - i] = static_cast<unsigned char>(sequence >> (8 * i));
                }
            }
            announced = false;  // the padding makes the stated sizes a little too large
        }
        if (range.length == 0) {
            announced = false;
        }
        length += range.length;
        pieces.push_back(std::move(piece));
    };
    for (const HlsSegment& segment : playlist.segments) {
        if (segment.init >= 0 && segment.init != lastInit) {
            const HlsInit& init = playlist.inits[static_cast<std::size_t>(segment.init)];
            pieceFor(init.url, init.range, init.key, segment.sequence);
            lastInit = segment.init;
        }
        pieceFor(segment.url, segment.range, segment.key, segment.sequence);
    }
    const bool fragmented = !playlist.inits.empty() && !EndsWithTs(playlist.segments[0].url);
    m_strExtension = fragmented ? ".mp4" : ".ts";
    m_bAnnounced = announced;
    m_nLength = length;
    return 0;
}

int StreamDownload::PrepareDash(const std::string& text, const std::string& url) {
    const DashStream dash = ReadDashManifest(text, url);
    if (dash.live) {
        return Fail(FETCH_TRANSFER_ERROR, kLiveStreamRefusal);
    }
    if (dash.protectedContent) {
        return Fail(FETCH_TRANSFER_ERROR, kDrmStreamRefusal);
    }
    if (dash.split) {
        return Fail(FETCH_TRANSFER_ERROR, kSplitStreamRefusal);
    }
    if (!dash.error.empty()) {
        return Fail(FETCH_TRANSFER_ERROR, kUnreadable, url + ": " + dash.error);
    }
    std::vector<StreamPiece>& pieces = m_pieces;
    bool announced = true;
    std::uint64_t length = 0;
    for (const DashPiece& dashPiece : dash.pieces) {
        StreamPiece piece;
        piece.url = dashPiece.url;
        piece.range = dashPiece.range;
        announced = announced && piece.range.length != 0;
        length += piece.range.length;
        pieces.push_back(std::move(piece));
    }
    m_strExtension = dash.extension;
    m_bAnnounced = announced;
    m_nLength = length;
    return 0;
}

std::string StreamDownload::Signature() const {
    // Lengths go before every variable part, so no two lists read the same.
    std::string text = m_strExtension + "\n" + std::to_string(m_pieces.size()) + "\n";
    for (const StreamPiece& piece : m_pieces) {
        text += std::to_string(piece.url.size()) + ":" + piece.url + " " +
                std::to_string(piece.range.offset) + " " + std::to_string(piece.range.length);
        if (piece.key != nullptr) {
            text += " key " + *piece.key;
            text.append(reinterpret_cast<const char*>(piece.iv.data()), piece.iv.size());
        }
        text += "\n";
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        return text;  // never in practice; the text itself names the pieces as well
    }
    return std::string(reinterpret_cast<const char*>(digest), size);
}

int StreamDownload::Write(FetchOutputFile& file, std::size_t first) {
    m_nNextPiece = first;
    m_nWholeBytes = file.Size();
    if (m_bStop.load() != 0) {
        return FETCH_STOPPED;
    }
    if (m_bAnnounced) {
        m_handlers.onLength(m_nLength, true);
    }
    StreamPumpOutcome pumped = PumpStream(m_pieces, first, file, m_bStop, m_handlers, !m_bAnnounced,
                                          m_connectTimeout, m_idleTimeout);
    m_nNextPiece = pumped.nextPiece;
    m_nWholeBytes = pumped.wholeBytes;
    if (pumped.code == FETCH_DONE && !file.Finish()) {
        pumped.code = FETCH_TRANSFER_ERROR;
        pumped.failure = "cannot write the file";
    }
    if (pumped.code != FETCH_DONE) {
        return pumped.code == FETCH_STOPPED ? pumped.code
                                            : Fail(pumped.code, pumped.userFailure, pumped.failure);
    }
    m_handlers.onWritten(file.Size());
    return FETCH_DONE;
}

}  // namespace tamsel
