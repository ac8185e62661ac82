#include "download/StreamMerge.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "download/DownloadLog.h"
#include "download/FetchCodes.h"
#include "download/H264AccessUnit.h"

namespace tamsel {

namespace {

// The buffer between FFmpeg and a file: large enough that a system call moves a good
// amount, small enough to stay in the processor's cache.
constexpr int kIoBufferSize = 256 * 1024;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

struct BsfDeleter {
    void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
};

std::string ErrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

// FFmpeg's own messages go to the debug log, not to the terminal: a merge's failure
// reaches the user and the log as one sentence with FFmpeg's reason.
void LogFromFfmpeg(void*, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING) {
        return;
    }
    char line[1024];
    std::vsnprintf(line, sizeof line, format, arguments);
    qCDebug(lcDownload) << "ffmpeg:" << QString::fromUtf8(line).trimmed();
}

void RouteFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&LogFromFfmpeg); });
}

// The containers a fetched track comes in. Anything else FFmpeg could read (an HLS
// playlist, a DASH manifest, a concat list) names further addresses and files that its
// demuxer would open on its own: the server's bytes never make the merge reach those.
constexpr const char* kTrackContainers = "mov,matroska,mpegts,aac,mp3,ac3,eac3,flac,ogg";

int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

int Interrupted(void* stop) {
    return static_cast<const std::atomic<int>*>(stop)->load() != 0 ? 1 : 0;
}

AVIOContext* NewIo(void* opaque, bool write, int (*read)(void*, uint8_t*, int),
                   int (*writePacket)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int)) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return nullptr;
    }
    AVIOContext* io =
        avio_alloc_context(buffer, kIoBufferSize, write ? 1 : 0, opaque, read, writePacket, seek);
    if (io == nullptr) {
        av_free(buffer);
    }
    return io;
}

void FreeIo(AVIOContext*& io) {
    if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

// The output: FFmpeg's writes go to the part file at the position it asks for.
struct Output {
    FetchOutputFile* file = nullptr;
    std::uint64_t position = 0;

    static int Write(void* self, uint8_t* data, int size) {
        auto& out = *static_cast<Output*>(self);
        if (size < 0 || !out.file->WriteAt(out.position, reinterpret_cast<const char*>(data),
                                           static_cast<std::size_t>(size))) {
            return AVERROR(out.file->Error() != 0 ? out.file->Error() : EIO);
        }
        out.position += static_cast<std::uint64_t>(size);
        return size;
    }

    static int64_t Seek(void* self, int64_t offset, int whence) {
        auto& out = *static_cast<Output*>(self);
        const auto size = static_cast<int64_t>(out.file->Size());
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                break;
            case SEEK_CUR:
                offset += static_cast<int64_t>(out.position);
                break;
            case SEEK_END:
                offset += size;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (offset < 0) {
            return AVERROR(EINVAL);
        }
        out.position = static_cast<std::uint64_t>(offset);
        return offset;
    }
};

std::atomic<MergeStepWatch> g_stepWatch{nullptr};

// What reading answers, and WriteFrom with it, when a picture packet read without the
// parser is not one whole picture: neither an FFmpeg error nor a report code.
constexpr int kIrregularPicture = FFERRTAG('T', 'm', 'A', 'U');

}  // namespace

void WatchMergeSteps(MergeStepWatch watch) {
    g_stepWatch.store(watch);
}

// One input file and the one stream taken from it.
struct StreamMerge::Input {
    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    int stream = -1;
    int outStream = -1;
    int64_t start = 0;  // subtracted from every timestamp, in the stream's time base
    std::unique_ptr<AVBSFContext, BsfDeleter> filter;
    Packet pending;  // the next packet to write, once read
    bool ended = false;
    // Packets straight from MPEG-TS, without FFmpeg's parser: each is checked to be one
    // whole H.264 picture, which also tells whether it is a sync point, and is given the
    // frame's duration.
    bool unparsed = false;
    int64_t frameDuration = 0;

    ~Input() {
        avformat_close_input(&format);
        FreeIo(io);
        if (fd >= 0) {
            ::close(fd);
        }
    }

    AVStream* Stream() const { return format->streams[stream]; }

    static int Read(void* self, uint8_t* data, int size) {
        auto& in = *static_cast<Input*>(self);
        for (;;) {
            const ssize_t got = ::read(in.fd, data, static_cast<std::size_t>(size));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return AVERROR(errno);
            }
            if (got == 0) {
                return AVERROR_EOF;
            }
            return static_cast<int>(got);
        }
    }

    static int64_t Seek(void* self, int64_t offset, int whence) {
        auto& in = *static_cast<Input*>(self);
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) {
            struct stat status {};
            return ::fstat(in.fd, &status) == 0 ? static_cast<int64_t>(status.st_size)
                                                : AVERROR(errno);
        }
        const off_t at = ::lseek(in.fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }
};

std::string MergedContainerFor(const std::string& videoCodec, const std::string& audioCodec) {
    const auto in = [](const std::string& codec, std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* name) { return codec == name; });
    };
    if (in(videoCodec, {"h264", "hevc", "av1"}) && in(audioCodec, {"aac", "ac3", "eac3"})) {
        return ".mp4";
    }
    if (in(videoCodec, {"vp8", "vp9", "av1"}) && in(audioCodec, {"opus", "vorbis"})) {
        return ".webm";
    }
    return ".mkv";
}

StreamMerge::StreamMerge(const std::atomic<int>& stop) : m_bStop(stop) {
    RouteFfmpegLog();
}

StreamMerge::~StreamMerge() = default;

int StreamMerge::Fail(int code, const std::string& what, int averror) {
    if (m_bStop.load() != 0) {
        return FETCH_STOPPED;
    }
    const std::string reason = ErrorText(averror);
    m_strFailure = std::string(kMergeFailure) + ": " + reason + ".";
    m_strDetail = what + ": " + reason;
    return code;
}

int StreamMerge::OpenInput(const MergeInput& source, int type, bool parse,
                           std::unique_ptr<Input>& input) {
    input = std::make_unique<Input>();
    // Only the very file the fetch created is read: never a link, a FIFO or a file
    // put in its place since.
    input->fd = OpenOwnFile(source.path, source.identity, O_RDONLY);
    if (input->fd < 0) {
        const int error = errno;
        return Fail(FETCH_FILE_ERROR,
                    error == ESTALE ? source.path + " is not the file fetched"
                                    : "cannot open " + source.path,
                    AVERROR(error));
    }
    input->io = NewIo(input.get(), false, &Input::Read, nullptr, &Input::Seek);
    input->format = avformat_alloc_context();
    if (input->io == nullptr || input->format == nullptr) {
        return Fail(FETCH_SESSION_ERROR, "cannot set up reading", AVERROR(ENOMEM));
    }
    input->format->pb = input->io;
    input->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (!parse) {
        input->format->flags |= AVFMT_FLAG_NOPARSE;
    }
    input->format->interrupt_callback = {&Interrupted, const_cast<std::atomic<int>*>(&m_bStop)};
    input->format->io_open = &RefuseNestedOpen;
    const AVInputFormat* container = nullptr;
    int result = av_probe_input_buffer2(input->io, &container, nullptr, nullptr, 0, 0);
    if (result < 0) {
        return Fail(FETCH_TRANSFER_ERROR, "cannot read " + source.path, result);
    }
    if (av_match_list(container->name, kTrackContainers, ',') <= 0) {
        return Fail(FETCH_TRANSFER_ERROR,
                    source.path + " is " + container->name + ", not a media track",
                    AVERROR_INVALIDDATA);
    }
    result = avformat_open_input(&input->format, nullptr, container, nullptr);
    if (result < 0) {
        return Fail(FETCH_TRANSFER_ERROR, "cannot read " + source.path, result);
    }
    if (parse && (result = avformat_find_stream_info(input->format, nullptr)) < 0) {
        return Fail(FETCH_TRANSFER_ERROR, "cannot read " + source.path, result);
    }
    result = av_find_best_stream(input->format, static_cast<AVMediaType>(type), -1, -1, nullptr, 0);
    if (result < 0) {
        return Fail(FETCH_TRANSFER_ERROR,
                    source.path + " holds no " + (type == AVMEDIA_TYPE_VIDEO ? "picture" : "sound"),
                    result);
    }
    input->stream = result;
    for (unsigned i = 0; i < input->format->nb_streams; ++i) {
        if (static_cast<int>(i) != input->stream) {
            input->format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    return 0;
}

int StreamMerge::Open(const MergeInput& video, const MergeInput& audio) {
    m_strFailure.clear();
    m_strDetail.clear();
    m_videoSource = video;
    m_audioSource = audio;
    if (int code = OpenInput(video, AVMEDIA_TYPE_VIDEO, true, m_video); code != 0) {
        return code;
    }
    if (int code = OpenInput(audio, AVMEDIA_TYPE_AUDIO, true, m_audio); code != 0) {
        return code;
    }
    m_strExtension = MergedContainerFor(avcodec_get_name(m_video->Stream()->codecpar->codec_id),
                                        avcodec_get_name(m_audio->Stream()->codecpar->codec_id));
    return 0;
}

std::unique_ptr<StreamMerge::Input> StreamMerge::OpenUnparsedPictures() {
    // FFmpeg's H.264 parser reads every byte of an MPEG-TS picture track to find where
    // each picture ends, and takes most of a merge's time; but streams carry one picture
    // a PES packet, so the packets already say. Other tracks keep the parser.
    const AVStream* parsed = m_video->Stream();
    const AVRational rate =
        parsed->avg_frame_rate.num > 0 ? parsed->avg_frame_rate : parsed->r_frame_rate;
    if (std::strcmp(m_video->format->iformat->name, "mpegts") != 0 ||
        parsed->codecpar->codec_id != AV_CODEC_ID_H264 || rate.num <= 0 || rate.den <= 0) {
        return nullptr;
    }
    std::unique_ptr<Input> pictures;
    if (OpenInput(m_videoSource, AVMEDIA_TYPE_VIDEO, false, pictures) != 0) {
        m_strFailure.clear();
        m_strDetail.clear();
        return nullptr;
    }
    const AVStream* stream = pictures->Stream();
    if (stream->id != parsed->id || stream->codecpar->codec_id != AV_CODEC_ID_H264 ||
        av_cmp_q(stream->time_base, parsed->time_base) != 0) {
        return nullptr;
    }
    pictures->unparsed = true;
    pictures->frameDuration = av_rescale_q(1, av_inv_q(rate), stream->time_base);
    return pictures;
}

int StreamMerge::Write(FetchOutputFile& file) {
    if (!m_video || !m_audio || m_video->format == nullptr) {
        return Fail(FETCH_SESSION_ERROR, "nothing opened", AVERROR(EINVAL));
    }
    if (std::unique_ptr<Input> pictures = OpenUnparsedPictures()) {
        qCDebug(lcDownload) << "merge: MPEG-TS pictures copied without the parser";
        const int code = WriteFrom(file, *pictures);
        if (code != kIrregularPicture) {
            return code;
        }
        // A packet that is not one picture: the merge starts over with the parser.
        qCDebug(lcDownload) << "merge: the picture track needs parsing";
        pictures.reset();
        if (!file.TruncateTo(0)) {
            return Fail(FETCH_TRANSFER_ERROR, "cannot write the merged file",
                        AVERROR(file.Error() != 0 ? file.Error() : EIO));
        }
        if (const int reopened = Open(m_videoSource, m_audioSource); reopened != 0) {
            return reopened;
        }
    }
    return WriteFrom(file, *m_video);
}

int StreamMerge::WriteFrom(FetchOutputFile& file, Input& pictures) {
    const char* const muxer = m_strExtension == ".mp4"    ? "mp4"
                              : m_strExtension == ".webm" ? "webm"
                                                          : "matroska";
    Output target{&file, 0};
    AVFormatContext* out = nullptr;
    int result = avformat_alloc_output_context2(&out, nullptr, muxer, nullptr);
    if (result < 0) {
        return Fail(FETCH_SESSION_ERROR, "cannot set up the output", result);
    }
    AVIOContext* io = NewIo(&target, true, nullptr, &Output::Write, &Output::Seek);
    const auto cleanup = [&] {
        if (io != nullptr) {
            avio_flush(io);
        }
        avformat_free_context(out);
        FreeIo(io);
    };
    if (io == nullptr) {
        cleanup();
        return Fail(FETCH_SESSION_ERROR, "cannot set up the output", AVERROR(ENOMEM));
    }
    out->pb = io;
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    out->interrupt_callback = {&Interrupted, const_cast<std::atomic<int>*>(&m_bStop)};

    for (Input* input : {m_video.get(), m_audio.get()}) {
        AVStream* source = input->Stream();
        const AVCodecParameters* parameters = source->codecpar;
        // ADTS headers (AAC as MPEG-TS carries it) become the one configuration record
        // the other containers keep in their header.
        if (parameters->codec_id == AV_CODEC_ID_AAC &&
            std::strcmp(input->format->iformat->name, "mpegts") == 0) {
            AVBSFContext* filter = nullptr;
            const AVBitStreamFilter* adts = av_bsf_get_by_name("aac_adtstoasc");
            result = adts != nullptr ? av_bsf_alloc(adts, &filter) : AVERROR_BSF_NOT_FOUND;
            input->filter.reset(filter);
            if (result >= 0) {
                result = avcodec_parameters_copy(filter->par_in, parameters);
            }
            if (result >= 0) {
                filter->time_base_in = source->time_base;
                result = av_bsf_init(filter);
            }
            if (result < 0) {
                cleanup();
                return Fail(FETCH_SESSION_ERROR, "cannot set up aac_adtstoasc", result);
            }
            parameters = filter->par_out;
        }
        AVStream* stream = avformat_new_stream(out, nullptr);
        if (stream == nullptr ||
            (result = avcodec_parameters_copy(stream->codecpar, parameters)) < 0) {
            cleanup();
            return Fail(FETCH_SESSION_ERROR, "cannot set up the output", AVERROR(ENOMEM));
        }
        stream->codecpar->codec_tag = 0;
        stream->time_base = source->time_base;
        input->outStream = stream->index;
        input->start = source->start_time != AV_NOPTS_VALUE ? source->start_time : 0;
    }
    pictures.outStream = m_video->outStream;
    pictures.start = m_video->start;
    result = avformat_write_header(out, nullptr);
    if (result < 0) {
        cleanup();
        return Fail(FETCH_TRANSFER_ERROR, "cannot begin the " + std::string(muxer) + " file",
                    result);
    }

    // The next packet of an input, through its filter when it has one; false at its end.
    const auto next = [&](Input& input) -> int {
        Packet packet(av_packet_alloc());
        if (!packet) {
            return AVERROR(ENOMEM);
        }
        for (;;) {
            if (input.filter) {
                const int got = av_bsf_receive_packet(input.filter.get(), packet.get());
                if (got == 0) {
                    break;
                }
                if (got == AVERROR_EOF) {
                    input.ended = true;
                    return 0;
                }
                if (got != AVERROR(EAGAIN)) {
                    return got;
                }
            }
            const int read = av_read_frame(input.format, packet.get());
            if (read == AVERROR_EOF) {
                if (!input.filter) {
                    input.ended = true;
                    return 0;
                }
                av_bsf_send_packet(input.filter.get(), nullptr);
                continue;
            }
            if (read < 0) {
                return read;
            }
            if (packet->stream_index != input.stream) {
                av_packet_unref(packet.get());
                continue;
            }
            if (input.unparsed) {
                const AccessUnitKind kind = ReadH264AccessUnit(
                    packet->data, static_cast<std::size_t>(std::max(0, packet->size)));
                if (kind == AccessUnitKind::Irregular || packet->dts == AV_NOPTS_VALUE ||
                    packet->pts == AV_NOPTS_VALUE) {
                    return kIrregularPicture;
                }
                packet->flags = kind == AccessUnitKind::SyncPoint
                                    ? (packet->flags | AV_PKT_FLAG_KEY)
                                    : (packet->flags & ~AV_PKT_FLAG_KEY);
                if (packet->duration <= 0) {
                    packet->duration = input.frameDuration;
                }
            }
            if (!input.filter) {
                break;
            }
            const int sent = av_bsf_send_packet(input.filter.get(), packet.get());
            if (sent < 0) {
                return sent;
            }
        }
        const AVRational from =
            input.filter ? input.filter->time_base_out : input.Stream()->time_base;
        const AVRational in = input.Stream()->time_base;
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts = av_rescale_q(packet->pts, from, in) - input.start;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts = av_rescale_q(packet->dts, from, in) - input.start;
        }
        packet->stream_index = input.outStream;
        packet->pos = -1;
        input.pending = std::move(packet);
        return 0;
    };
    const auto time = [](const Input& input) {
        const AVPacket& packet = *input.pending;
        return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    };

    const MergeStepWatch watch = g_stepWatch.load();
    for (;;) {
        if (watch != nullptr) {
            watch(m_bStop);
        }
        if (m_bStop.load() != 0) {
            cleanup();
            return FETCH_STOPPED;
        }
        for (Input* input : {&pictures, m_audio.get()}) {
            if (!input->pending && !input->ended && (result = next(*input)) < 0) {
                cleanup();
                return result == kIrregularPicture
                           ? result
                           : Fail(FETCH_TRANSFER_ERROR, "cannot read the fetched stream", result);
            }
        }
        Input* earliest = nullptr;
        for (Input* input : {&pictures, m_audio.get()}) {
            if (!input->pending) {
                continue;
            }
            if (earliest == nullptr) {
                earliest = input;
                continue;
            }
            const int64_t t = time(*input);
            const int64_t best = time(*earliest);
            if (t != AV_NOPTS_VALUE && best != AV_NOPTS_VALUE &&
                av_compare_ts(t, input->Stream()->time_base, best, earliest->Stream()->time_base) <
                    0) {
                earliest = input;
            }
        }
        if (earliest == nullptr) {
            break;
        }
        Packet packet = std::move(earliest->pending);
        av_packet_rescale_ts(packet.get(), earliest->Stream()->time_base,
                             out->streams[earliest->outStream]->time_base);
        result = av_interleaved_write_frame(out, packet.get());
        if (result < 0) {
            cleanup();
            return Fail(FETCH_TRANSFER_ERROR, "cannot write the merged file", result);
        }
    }
    result = av_write_trailer(out);
    if (result < 0) {
        cleanup();
        return Fail(FETCH_TRANSFER_ERROR, "cannot end the merged file", result);
    }
    avio_flush(io);
    const int ioError = io->error;
    cleanup();
    if (ioError < 0) {
        return Fail(FETCH_TRANSFER_ERROR, "cannot write the merged file", ioError);
    }
    if (!file.Finish()) {
        return Fail(FETCH_TRANSFER_ERROR, "cannot write the merged file",
                    AVERROR(file.Error() != 0 ? file.Error() : EIO));
    }
    return m_bStop.load() != 0 ? FETCH_STOPPED : FETCH_DONE;
}

}  // namespace tamsel
