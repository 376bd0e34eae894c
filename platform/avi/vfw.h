// The AVI file service, the frame decoder and the audio converter, under the names the media
// library calls. The implementation is our own RIFF/OpenDML reader and writer with FFmpeg's
// codec libraries behind it. Every object is reference counted: a function that hands out a
// PAVIFILE, PAVISTREAM or PGETFRAME gives the caller one reference, which the caller releases.
//
// Time conversions: sampleToTime(n) = floor(n * scale * 1000 / rate) ms (start of sample n,
// rounded down), and timeToSample(t) = the first sample whose start is t if there is one, else
// the sample whose span [start, next start) contains t. So timeToSample(sampleToTime(n)) == n for
// every n whenever a sample lasts 1 ms or more (video, MP3 frames); when several samples start in
// the same millisecond (44.1 kHz PCM) the time maps back to the first of them.
//
// Movies of variable frame rate (MP4, MOV, Matroska … read through libavformat) keep each
// frame's presentation time, counted from the first frame: sampleToTime(n) is frame n's own
// time, rounded down to the millisecond, sampleToTime(length) the end of the last frame, and
// timeToSample(t) the frame shown at t by the same rule as above. A nominal rate (the stream's
// average) is still reported in the stream header, for players and AVI writers.
#pragma once

#include "platform/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class AviFile;
class AviStream;
class AviGetFrame;
class AcmStream;

using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;
using PGETFRAME = AviGetFrame*;
using HACMSTREAM = AcmStream*;

// ---- result codes --------------------------------------------------------------------------
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT MAKE_AVIERR(int error) {
    return static_cast<HRESULT>(0x80044000u + error);
}
constexpr HRESULT AVIERR_UNSUPPORTED = MAKE_AVIERR(101);
constexpr HRESULT AVIERR_BADFORMAT = MAKE_AVIERR(102);
constexpr HRESULT AVIERR_MEMORY = MAKE_AVIERR(103);
constexpr HRESULT AVIERR_INTERNAL = MAKE_AVIERR(104);
constexpr HRESULT AVIERR_BADFLAGS = MAKE_AVIERR(105);
constexpr HRESULT AVIERR_BADPARAM = MAKE_AVIERR(106);
constexpr HRESULT AVIERR_BADSIZE = MAKE_AVIERR(107);
constexpr HRESULT AVIERR_BADHANDLE = MAKE_AVIERR(108);
constexpr HRESULT AVIERR_FILEREAD = MAKE_AVIERR(109);
constexpr HRESULT AVIERR_FILEWRITE = MAKE_AVIERR(110);
constexpr HRESULT AVIERR_FILEOPEN = MAKE_AVIERR(111);
constexpr HRESULT AVIERR_COMPRESSOR = MAKE_AVIERR(112);
constexpr HRESULT AVIERR_NOCOMPRESSOR = MAKE_AVIERR(113);
constexpr HRESULT AVIERR_READONLY = MAKE_AVIERR(114);
constexpr HRESULT AVIERR_NODATA = MAKE_AVIERR(115);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MAKE_AVIERR(116);
constexpr HRESULT AVIERR_CANTCOMPRESS = MAKE_AVIERR(117);
constexpr HRESULT AVIERR_USERABORT = MAKE_AVIERR(198);
constexpr HRESULT AVIERR_ERROR = MAKE_AVIERR(199);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

// ---- constants -----------------------------------------------------------------------------
constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_CREATE = 0x1000;

constexpr DWORD AVIIF_LIST = 0x00000001;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;
constexpr DWORD AVIIF_NOTIME = 0x00000100;

constexpr LONG FIND_NEXT = 0x0001;
constexpr LONG FIND_PREV = 0x0004;
constexpr LONG FIND_FROM_START = 0x0008;
constexpr LONG FIND_KEY = 0x0010;
constexpr LONG FIND_ANY = 0x0020;

// ---- information records -------------------------------------------------------------------
struct AVIFILEINFO {
    DWORD dwMaxBytesPerSec;
    DWORD dwFlags;
    DWORD dwCaps;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwLength;
    DWORD dwEditCount;
    char szFileType[64];
};

struct AVISTREAMINFO {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};

// ---- files and streams (reading) -----------------------------------------------------------
// Endings (lower case, with the dot, null-terminated list) of the movie files AVIFileOpen reads:
// AVI, and the containers read through libavformat (MP4, QuickTime, Matroska/WebM, MPEG-TS and
// -PS). AVIFileOpen itself goes by the file's contents, not its name.
extern const char* const kAviMovieExtensions[];
// Whether name ends in one of them, in any letter case.
bool AVIIsMovieName(const char* name);
// The ending (lower case, with the dot) that clips, joins and sound of the movie at moviePath are
// saved with by default: the movie's own for the containers AVISaveV writes through libavformat
// (".mp4", ".mov", ".mkv", ".webm", ".ts" …), ".avi" for everything else.
const char* AVISaveExtension(const char* moviePath);

void AVIFileInit();
void AVIFileExit();

// mode: OF_READ (| OF_SHARE_DENY_WRITE) opens an existing file; OF_CREATE | OF_WRITE creates a
// new one, written out when its last reference is released. handler is unused (pass nullptr).
HRESULT AVIFileOpen(PAVIFILE* file, const char* path, UINT mode, const void* handler);
ULONG AVIFileAddRef(PAVIFILE file);
ULONG AVIFileRelease(PAVIFILE file);
HRESULT AVIFileInfo(PAVIFILE file, AVIFILEINFO* info, LONG size);
// Stream number n (counted from 0) among the streams of type fccType (0: among all streams).
// AVIERR_NODATA when there is no such stream.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fccType, LONG n);
// Files in create mode: streams keep their samples in memory (readable, and usable in edit
// streams after the file is gone); set the format first, then append samples.
HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFO* info);

ULONG AVIStreamAddRef(PAVISTREAM stream);
ULONG AVIStreamRelease(PAVISTREAM stream);
HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size);
// format null: *size receives the format's size. Otherwise copies up to *size bytes.
HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG pos, void* format, LONG* size);
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG pos, const void* format, LONG size);
LONG AVIStreamStart(PAVISTREAM stream);
LONG AVIStreamLength(PAVISTREAM stream);                    // -1 on failure
LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample); // -1 on failure
LONG AVIStreamTimeToSample(PAVISTREAM stream, LONG ms);     // -1 on failure
// Reads the stored (compressed) data of samples [start, start + samples). buffer null: only
// *bytes and *samplesRead are filled, telling the size needed.
HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, void* buffer, LONG bufferSize,
                      LONG* bytes, LONG* samplesRead);
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* buffer,
                       LONG bufferSize, DWORD flags, LONG* samplesWritten, LONG* bytesWritten);
// The nearest sample from pos in the direction and of the kind that flags name; -1 if none.
LONG AVIStreamFindSample(PAVISTREAM stream, LONG pos, LONG flags);
BOOL AVIStreamIsKeyFrame(PAVISTREAM stream, LONG pos);

// Where a stream's samples come from: the container ("avi", "mp4", "matroska", "mpegts" …), the
// codec's short name, whether the frames keep presentation times of their own (a variable rate:
// then sample<->time conversions follow those times, see above), the nominal rate, and the
// degrees clockwise that every decoded picture has been turned (phone videos).
struct AVISTREAMORIGIN {
    char szContainer[32];
    char szCodec[32];
    BOOL fVariableRate;
    LONG nRotation;
};
HRESULT AVIStreamOrigin(PAVISTREAM stream, AVISTREAMORIGIN* origin);

// ---- frame decoding ------------------------------------------------------------------------
// wanted: the bitmap to produce (24-bit BI_RGB, sign of biHeight picks row order), or null for
// the stream's own uncompressed format. Null result when the stream cannot be decoded so.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted);
// A packed bitmap (header, colour table if any, rows) of frame pos, owned by the decoder and
// valid until the next call; null on failure. Frame-accurate for any pos.
const void* AVIStreamGetFrame(PGETFRAME decoder, LONG pos);
// Frames from end on are not decoded ahead: the caller will not ask for them next. LONG_MAX,
// the start state, lifts the limit.
void AVIStreamGetFrameLimit(PGETFRAME decoder, LONG end);
// Keeps the decoded pictures of about the last frames frames that reads pass on the way to the
// frames asked for (0, the start state: none), so that AVIStreamGetKeptFrame gives them without
// decoding again. While frames are kept every frame is decoded: none is skipped at a step.
void AVIStreamGetFrameKeep(PGETFRAME decoder, LONG frames);
// Frame pos as a packed bitmap like AVIStreamGetFrame's, into out, when its picture is kept;
// FALSE otherwise. May run on another thread than AVIStreamGetFrame, at the same time; the
// decoder must stay open meanwhile.
BOOL AVIStreamGetKeptFrame(PGETFRAME decoder, LONG pos, std::vector<std::uint8_t>& out);
// Lets go of the kept pictures of frames before pos: the caller needs none of them.
void AVIStreamGetFrameRelease(PGETFRAME decoder, LONG pos);
// want: decoded frames also give the grey level of each bitmap pixel, (11 R + 16 G + 5 B) >> 5,
// taken while the rows are converted (off at the start).
void AVIStreamGetFrameWantGrey(PGETFRAME decoder, BOOL want);
// The grey levels of the bitmap AVIStreamGetFrame gave last, width bytes a row, the picture's
// top row first, valid as long as that bitmap; null when that frame came without them.
const BYTE* AVIStreamGetFrameGrey(PGETFRAME decoder);
// How many pixels of that bitmap have each grey level, 256 counts; null as above.
const DWORD* AVIStreamGetFrameGreyCounts(PGETFRAME decoder);
// Frame pos for its grey levels: as AVIStreamGetFrame, except that the rows of the bitmap may
// be left unmade, so only the header is given. AVIStreamGetFrameGrey and
// AVIStreamGetFrameGreyCounts tell of it as of AVIStreamGetFrame's bitmaps (null: no grey
// levels came, and the caller weighs the bitmap); AVIStreamGetFrame(decoder, pos) next makes
// the rows without decoding again. Frames read so at a step are weighed ahead without their
// rows. Null on failure.
const BITMAPINFOHEADER* AVIStreamGetFrameGreyOnly(PGETFRAME decoder, LONG pos);
// The pictures that the decoder's threads hold in flight take at most about bytes: larger
// pictures get fewer threads (platform/memorybudget.h has the bounds; the start state is
// kDecoderThreadBytes). Takes effect at the next read.
void AVIStreamGetFrameBudget(PGETFRAME decoder, std::size_t bytes);
HRESULT AVIStreamGetFrameClose(PGETFRAME decoder);

// ---- editable streams ----------------------------------------------------------------------
// Edit streams are lists of references to spans of other streams; nothing is decoded or copied.
// Positions count from 0; *start and *length are checked (start within [0, length], length
// >= 0 or -1 for "to the end", else AVIERR_BADPARAM) and the length shortened to the stream's
// end. Only edit streams can be cut or pasted into (AVIERR_READONLY); a paste of another
// stream type fails with AVIERR_BADFORMAT. An empty untyped stream takes the header of the
// first stream pasted into it.
HRESULT CreateEditableStream(PAVISTREAM* result, PAVISTREAM source); // source may be null
HRESULT EditStreamCopy(PAVISTREAM stream, LONG* start, LONG* length, PAVISTREAM* result);
HRESULT EditStreamCut(PAVISTREAM stream, LONG* start, LONG* length, PAVISTREAM* result);
HRESULT EditStreamPaste(PAVISTREAM stream, LONG* pos, LONG* length, PAVISTREAM source,
                        LONG sourceStart, LONG sourceLength);

// ---- saving --------------------------------------------------------------------------------
// Called with the percentage done (0..100, rising, 100 once the file is complete); a non-zero
// answer stops the save with AVIERR_USERABORT. The stopped file is left behind, finished as a
// valid AVI of what was written, for the caller to remove. After other failures path is left as
// it was: the file is written under a private temporary name beside it and renamed at the end,
// so a save may also replace one of its own source files.
//
// Options per stream (null array or null entry: direct stream copy):
// - video fccHandler 0 (avi::kDirectStreamCopy) copies the stored frames; so does the source's
//   own codec (its stream header handler or its format's biCompression, letters in any case)
//   unless the record also sets a quality (0..10000), a key-frame interval or a data rate other
//   than the one a stream opened from a file starts with: then it re-encodes with them. A copied
//   span that starts at a frame that is not a key frame keeps its codec: its frames up to its
//   first key frame (and with B-frames those after its last anchor) are re-encoded in the
//   source's codec for MPEG-4 Part 2, MPEG-1/2, H.264 in Annex B form (libx264) and MS MPEG-4
//   v2/v3, or the whole stream is, where heads cannot give the exact frames (open H.264 groups,
//   spans of different formats). Codecs without an encoder here (WMV, VP6, Indeo, Cinepak, H.264
//   without libx264 …) cannot be cut cleanly: such a stream is re-encoded as MPEG-4 Part 2.
//   Any other fccHandler re-encodes with that codec: 'DIB ' (uncompressed), MJPG, FMP4/DIVX,
//   XVID, H264, FFV1, HFYU — avi::availableEncoders() lists those present. dwQuality 0..10000
//   (0xFFFF: codec default), dwKeyFrameEvery, and dwBytesPerSecond with AVICOMPRESSF_DATARATE
//   are honoured; dwInterleaveEvery (frames, with AVICOMPRESSF_INTERLEAVE) sets the audio chunk
//   period, one second otherwise.
// - audio lpFormat null, or a format with the source's tag (and for PCM its layout; for other
//   tags no other channel count, rate or data rate), copies every channel as stored; a PCM or
//   MPEGLAYER3 format converts (rate and channels of lpFormat, the source's where 0; MP3 mixes
//   more than two channels down to stereo).
// A path ending in ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".ts", ".m2ts", ".mts", ".mpg" or
// ".mpeg" whose streams all come from movies read through libavformat is written by that
// container's muxer (MP4 and QuickTime with the index first): video packets copied as stored;
// H.264 and HEVC spans that start or end inside a group of pictures get those frames encoded
// again in the same codec; other codecs start at the key frame before (AVISaveNote says so);
// sound is encoded again in its own codec from exactly the samples of its spans (priming
// through the container's edit list or codec delay). Options asking for another codec give
// AVIERR_UNSUPPORTED there. Every other path is written as AVI, as described above.
using AVISAVECALLBACK = std::function<BOOL(int percent)>;
HRESULT AVISaveV(const char* path, const void* handler, const AVISAVECALLBACK& callback,
                 int streamCount, PAVISTREAM* streams, AVICOMPRESSOPTIONS** options);
// What the last AVISaveV on this thread did otherwise than asked, in words ("" when nothing);
// AVIClearSaveNote empties it before work that may or may not save.
const char* AVISaveNote();
void AVIClearSaveNote();

// ---- audio conversion ----------------------------------------------------------------------
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;
constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;

// Sources are read with their cbSize extra bytes. WAVE_FORMAT_EXTENSIBLE ones decode by their
// SubFormat and speaker mask. The suggested PCM has the source's rate, 8 bits for 8-bit PCM and
// 16 otherwise, and at most two channels (more are mixed down, as ffmpeg mixes them); a stream
// opened to a PCM format of more channels keeps them.
MMRESULT acmFormatSuggest(const void* driver, const WAVEFORMATEX* source, WAVEFORMATEX* dest,
                          DWORD destSize, DWORD flags);
MMRESULT acmStreamOpen(HACMSTREAM* stream, const void* driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* dest, const void* filter, std::uintptr_t callback,
                       std::uintptr_t instance, DWORD flags);
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);
