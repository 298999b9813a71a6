// Tags around the audio of an input: leading ID3v2 tags and trailing
// ID3v1 and APE tags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_decoder/decoder_state.h"

// Start of trailing tags in the last bytes of a stream (tail holds the final
// tail_size bytes of a stream of stream_size bytes): the stream offset of an
// ID3v1 tag and/or an APE tag before it, or stream_size when there is none.
uint64_t TrailingTagStart(const uint8_t* tail, size_t tail_size, uint64_t stream_size);
// Size in bytes of an ID3v2 tag starting at data (header, body and footer),
// or 0 when data does not start one.
uint32_t Id3v2TagSize(const uint8_t* data, size_t size);
// Passes over the leading ID3v2 tags of the open input's stream by their
// size fields (counted as skipped bytes) and notes in audio_end where
// trailing ID3v1/APE tags begin, so that no tag byte is taken for audio.
void FindTags(DecoderState& s);
