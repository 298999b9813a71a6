/* Host ABI of the SUBENC and SUBDEC file-format plug-ins ("filters").
 *
 * The host loads a plug-in with the dynamic loader, checks the exported text
 * MODULEDESCRIPTION ("VELM*SUBENC" or "VELM*SUBDEC"; any "VELM*" prefix marks
 * a plug-in), calls QUERYVELMFILTER and then drives one output (SUBENC) or one
 * input (SUBDEC) at a time, all on one thread.
 *
 * Widths: a handle is a 16-bit value, 0 meaning none; 16-bit and 32-bit
 * numbers are int16_t / int32_t, option words uint32_t. PCM is signed 16-bit
 * little-endian, interleaved by sampling period, channel 0 first (SUBENC also
 * takes unsigned 8-bit). Buffers passed in stay owned by the host.
 */
#ifndef VELM_FILTER_H
#define VELM_FILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELM_EXPORT __attribute__((visibility("default")))
#else
#define VELM_EXPORT
#endif

/* Size of the FilterInfo record; QUERYVELMFILTER returns it. The record is
 * little-endian, filled by byte offset:
 *   0   text  format name ("MPEG")
 *   24  text  description
 *   104..128  16-bit words (112 and 122 left as the host passed them)
 *   130 int32 capabilities (259 encoder, 5 decoder)
 *   134 text  first extension ("MP2"), 138 int32 16384,
 *   142 text  second extension ("MP1"), 146 text third extension ("MPG") */
#define VELM_FILTER_INFO_SIZE 152
typedef struct FilterInfo {
  unsigned char bytes[VELM_FILTER_INFO_SIZE];
} FilterInfo;

/* Option word bits (an option word of 0 stands for 0x4091A). */
#define VELM_OPT_LAYER1 0x1u
#define VELM_OPT_LAYER2 0x2u
#define VELM_OPT_MODEL1 0x4u
#define VELM_OPT_MODEL2 0x8u
#define VELM_OPT_NO_EMPHASIS 0x10u
#define VELM_OPT_EMPHASIS_50_15 0x20u
#define VELM_OPT_EMPHASIS_CCITT 0x40u
#define VELM_OPT_JOINT_STEREO 0x80u
#define VELM_OPT_BITRATE_SHIFT 8
#define VELM_OPT_BITRATE_MASK 0xFF00u
#define VELM_OPT_CRC 0x10000u
#define VELM_OPT_COPYRIGHT 0x20000u
#define VELM_OPT_ORIGINAL 0x40000u
#define VELM_OPT_DEFAULT 0x4091Au

/* The bitrate index an option word carries. The field is bits 8-15
 * (VELM_OPT_BITRATE_MASK) and the dialog writes 1..14 into it, but only bits
 * 8-11 are read: this accessor is the one place that reads them. */
static inline int VelmOptionBitrateIndex(uint32_t option_word) {
  return (int)((option_word >> VELM_OPT_BITRATE_SHIFT) & 0xFu);
}

/* ---- Exported by both libraries ---------------------------------------- */

/* Fills *info (see FilterInfo) and returns 152, the record's size. A null
 * info is left alone and gets the same 152. */
VELM_EXPORT int16_t QUERYVELMFILTER(FilterInfo* info);
/* 1 when the plug-in handles this file name, else 0. */
VELM_EXPORT int16_t FILTERUNDERSTANDSFORMAT(const char* file_name);
/* Data size stored in an open handle (encoder: the size announced at open;
 * decoder: the estimated decoded size); 0 for a null handle. */
VELM_EXPORT int32_t FILTERGETFILESIZE(uint16_t handle);
/* Stubs: arguments ignored, result 0. */
VELM_EXPORT int32_t FILTERCANWRITESPECIAL(uint16_t, uint16_t, uint16_t);
VELM_EXPORT int32_t FILTERCANREADSPECIAL(uint16_t, uint16_t, uint16_t);
VELM_EXPORT int32_t FILTERWRITESPECIAL(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                       uint16_t);
VELM_EXPORT int32_t FILTERREADSPECIAL(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                      uint16_t);

/* Output trio, one output open at a time.
 * OPENFILTEROUTPUT: SUBENC opens an MPEG output of the PCM described, SUBDEC a
 * plain raw file. Sets *buffer_size to the largest block the host should pass
 * to WRITEFILTEROUTPUT (SUBENC: from the option word and the sample format;
 * SUBDEC: 16384). Result: the output handle, or 0 when the output cannot be
 * opened (an output already open, a null or overlong name, an unsupported
 * format or option word, a missing data file, a file that cannot be
 * created). */
VELM_EXPORT uint16_t OPENFILTEROUTPUT(const char* file_name, int32_t sample_rate,
                                      int16_t bits_per_sample, int16_t channels, int32_t data_size,
                                      int32_t* buffer_size, uint32_t option_word);
/* Takes a block of byte_count bytes. Blocks should be at most *buffer_size
 * bytes; SUBENC takes a larger block in pieces of that size, with the same
 * frames. SUBENC's result: the host bytes that whole frames took during this
 * call (PCM still staged for the next frame counts later); SUBDEC's: the
 * bytes written (the low 16 bits of byte_count), 0xFFFF when writing failed.
 * 0 for a null, stale or foreign handle; SUBENC also gives 0 for a negative
 * count or null data with a nonzero count. */
VELM_EXPORT int32_t WRITEFILTEROUTPUT(uint16_t handle, const void* data, int32_t byte_count);
/* Finishes the file (SUBENC: the last frames and the stream's end) and
 * releases the handle; a null, stale or foreign handle does nothing. */
VELM_EXPORT void CLOSEFILTEROUTPUT(uint16_t handle);

/* Input trio, one input open at a time (SUBENC: stubs returning 0).
 * OPENFILTERINPUT: opens a stream and reports its sample rate, 16 bits per
 * sample, its channel count and in *buffer_size the size of a read the host
 * may use. Result: the input handle, or 0 when it cannot be opened (an input
 * already open, a file that cannot be read, no usable first frame, missing
 * tables). */
VELM_EXPORT uint16_t OPENFILTERINPUT(const char* file_name, int32_t* sample_rate,
                                     int16_t* bits_per_sample, int16_t* channels, int16_t ignored,
                                     int32_t* buffer_size);
/* Delivers up to byte_count bytes of PCM into destination; any request size
 * is answered (0 or negative delivers nothing). Result: the bytes delivered,
 * 0 at the end of the stream and after it. For any handle but the open
 * input's nothing is read and the result is the byte count of the last frame
 * decoded. */
VELM_EXPORT int32_t READFILTERINPUT(uint16_t handle, void* destination, int32_t byte_count);
/* Releases the input; a null, stale or foreign handle does nothing. */
VELM_EXPORT void CLOSEFILTERINPUT(uint16_t handle);

/* Library exit procedures; both return 1. */
VELM_EXPORT int16_t WEP(int16_t parameter);
VELM_EXPORT int16_t _WEP(int16_t parameter);

/* ---- SUBENC only -------------------------------------------------------- */

/* Replaces *sample_rate by the nearest supported rate; zeroes both outputs. */
VELM_EXPORT int16_t GETSUGGESTEDSAMPLETYPE(int32_t* sample_rate, int16_t* out_a, int16_t* out_b);
/* Runs the options dialog; returns the new option word, 0 for Cancel, or the
 * word passed in when no dialog could be shown. */
VELM_EXPORT uint32_t FILTERGETOPTIONS(uint16_t owner_window, uint16_t instance, int32_t sample_rate,
                                      int16_t channels, int16_t ignored, uint32_t option_word);
/* Dialog procedure of the options dialog (ordinal 20). */
VELM_EXPORT int16_t DIALOGMSGPROC(uint16_t dialog, uint16_t message, uint16_t wparam,
                                  int32_t lparam);

/* ---- SUBDEC only -------------------------------------------------------- */

/* Writes the options of the open input as text into text (at least 256
 * bytes) and returns its option word. */
VELM_EXPORT uint32_t FILTEROPTIONSSTRING(uint16_t handle, char* text);
/* The option word built from the open input's first header. */
VELM_EXPORT uint32_t FILTEROPTIONS(uint16_t handle);

/* ---- Platform extras, exported by both libraries ------------------------ */

/* Installs the receiver of the debugger output; null discards it. */
VELM_EXPORT void PlatformSetDebugSink(void (*sink)(const char* text));
/* Module instance handle of this library (nonzero while loaded). */
VELM_EXPORT uint16_t PlatformInstance(void);
/* Global memory blocks and named buffers this library holds now. */
VELM_EXPORT int32_t PlatformBlocksInUse(void);

/* Text by which a host recognises the library: "VELM*SUBENC" / "VELM*SUBDEC". */
VELM_EXPORT extern const char MODULEDESCRIPTION[];

/* SUBDEC only: a finding of the stream's frames, how often and where first:
 * the frame's number (0 = the first frame; for damage bytes the frame that
 * follows them) and a stream byte offset (the frame's header, or the first
 * damaged byte); both -1 while count is 0. */
typedef struct DecoderTally {
  int64_t count;
  int64_t first_frame;
  int64_t first_offset;
} DecoderTally;
/* Faults: the stream is damaged or breaks the frame syntax. */
#define VELM_FINDING_CRC 0            /* frames whose CRC failed (they were replaced) */
#define VELM_FINDING_DAMAGE_BYTES 1   /* bytes passed over that belong to no frame */
#define VELM_FINDING_CUT_OFF 2        /* a frame that the data ends inside (bytes: damage) */
#define VELM_FINDING_SCALE_FACTOR_63 3 /* scale factor indices 63 */
#define VELM_FINDING_ALLOCATION 4     /* allocation codes the table does not allow */
#define VELM_FINDING_ALL_ONES 5       /* ungrouped sample codes of all one bits */
#define VELM_FINDING_GROUPED 6        /* grouped codewords at or above steps^3 */
#define VELM_FINDING_OVERRUN 7        /* frames whose fields run past their length */
#define VELM_FINDING_HEADER_CHANGE 8  /* frames of another layer, rate or channel count */
#define VELM_FINDING_FOREIGN 9        /* Layer III or MPEG-2 headers where a frame follows */
#define VELM_FAULT_FINDINGS 10
/* Notes: legal, worth saying. */
#define VELM_FINDING_BITRATE_MODE 10  /* Layer II bitrate that the mode does not allow */
#define VELM_FINDING_EMPHASIS 11      /* reserved emphasis */
#define VELM_FINDING_MODE_CHANGE 12   /* frames whose mode differs from the previous */
#define VELM_FINDING_BITRATE_CHANGE 13 /* frames whose bitrate differs from the previous */
#define VELM_FINDING_FREE_FORMAT 14   /* free-format frames */
#define VELM_FINDINGS 15
#define VELM_TAG_ID3V2 1
#define VELM_TAG_APE 2
#define VELM_TAG_ID3V1 4
#define VELM_RECENT_FRAMES 32
/* One frame with findings: bit i of findings is VELM_FINDING_ i. */
typedef struct DecoderFrameFindings {
  int64_t frame;
  int64_t offset;
  uint32_t findings;
  uint32_t reserved;
} DecoderFrameFindings;

/* SUBDEC only: what the open input has met so far (counts since the open).
 * Returns 1 and fills *stats for the open input's handle, else 0. */
typedef struct DecoderStats {
  int64_t frames_decoded;     /* frames whose samples reached the queue */
  int64_t frames_replaced;    /* frames whose CRC failed and were replaced */
  int64_t bytes_skipped;      /* stream bytes passed over by the sync search */
  int64_t bytes_delivered;    /* PCM bytes handed to the host */

  /* What the frames carried, counted as the decoder reads each field; for a
   * host that checks a stream. Decoding does not depend on these. */
  int64_t frames_parsed;      /* usable Layer I/II headers, a cut-off last frame included */
  int64_t crc_frames;         /* of those, frames that carry a CRC word */
  int64_t padded_frames;      /* of those, frames with the padding slot */
  int64_t mode_frames[4];     /* of those, frames per header mode (0 stereo .. 3 single) */
  int64_t nominal_frames;     /* whole frames of a tabled bitrate (not free format) */
  int64_t nominal_frame_bytes; /* their lengths by the header, padding included */
  int64_t fill_bytes;         /* bytes after a frame's last field up to its length, and
                                 zero bytes after the last frame: not damage */
  int64_t tag_bytes;          /* bytes of ID3v2, APE and ID3v1 tags */
  int32_t tags;               /* VELM_TAG_* bits of the tags met */
  int32_t reserved;
  /* Findings by VELM_FINDING_*: faults first, then notes. */
  DecoderTally findings[VELM_FINDINGS];
  /* The latest frames with a finding, for a per-frame list: entry n of the
   * findings met so far is recent[n % VELM_RECENT_FRAMES]. */
  int64_t recent_count;
  DecoderFrameFindings recent[VELM_RECENT_FRAMES];
} DecoderStats;
VELM_EXPORT int32_t PlatformDecoderStats(uint16_t handle, DecoderStats* stats);

/* ---- SUBENC only: dialog presentation ----------------------------------- */

/* How FILTERGETOPTIONS shows its dialog. FILTERGETOPTIONS creates a dialog
 * only when its instance argument is this library's own (PlatformInstance());
 * any other instance returns the word unchanged. A host with no way to show one
 * leaves VELM_DIALOG_NONE (the state at load): every FILTERGETOPTIONS then
 * fails to create its dialog and returns the option word it was given (0 as
 * 0x4091A).
 *   VELM_DIALOG_SCRIPT: script is a text of actions, separated by blanks,
 *     newlines or ';', played against the live dialog by every later run:
 *       click ID   click the control with id ID (radio buttons, check boxes,
 *                  push buttons; disabled controls ignore it)
 *       choose N   choose entry N (0 = first) of the bitrate list
 *       ok         click OK (1)      cancel   click Cancel (2)
 *       close      the window's close box
 *     Actions after the one that ends the dialog are ignored; a script that
 *     runs out before the dialog ends acts as the close box (result 0).
 *   VELM_DIALOG_TERMINAL: the dialog is drawn on the controlling terminal
 *     (/dev/tty) and a person answers it there; script is ignored (may be
 *     null). The terminal is restored when the dialog ends. Where no terminal
 *     can be opened the run fails as with VELM_DIALOG_NONE.
 *     The keys and the mouse of the terminal dialog are described in
 *     docs/terminal-dialog.md.
 * Returns 1 when the choice is taken, 0 for an unknown kind or a script that
 * cannot be read (the previous choice then stays). The script is copied. */
#define VELM_DIALOG_NONE 0
#define VELM_DIALOG_SCRIPT 1
#define VELM_DIALOG_TERMINAL 2
VELM_EXPORT int32_t PlatformSetDialogPresentation(int32_t kind, const char* script);

/* The control states in which the last dialog ended, one control per line in
 * resource order:
 *   <id> <kind> "<shown text>" checked=<0|1> enabled=<0|1>[ selection=<n>]
 * kind is groupbox, static, radio, checkbox, button, defbutton or list; a
 * list line carries its selection (-1: none) and is followed by one line
 *   entry <n> "<text>"
 * per list entry. Copies at most capacity - 1 bytes and a terminating zero
 * into text (nothing when text is null or capacity is 0) and returns the
 * full length of the report; 0 before any dialog has run. A run whose dialog
 * could not be created leaves the report as it was. */
VELM_EXPORT int32_t PlatformDialogState(char* text, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* VELM_FILTER_H */
