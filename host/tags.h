// Tags carried from input to output: the text fields title, artist, album,
// date, track, genre and comment. Encode reads them from the input (TagLib
// for the file, libsndfile's string fields besides) and writes an ID3v2 tag
// at the start of the stream; decode reads the stream's ID3v2 or ID3v1 tag
// and hands the fields to libsndfile for the formats that hold them (WAV,
// AIFF, FLAC, Ogg, CAF).
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

#include "host/cli_options.h"

// Fields in the order of kTagNames, each name at most once, none empty.
using TagFields = std::vector<TagSetting>;

// The tag of a sound file: TagLib's reading of named_path (the name the
// user gave, whose extension tells its format; "" for none), with fields it
// lacks taken from libsndfile's strings of readable_path.
TagFields ReadSoundFileTags(const std::string& named_path, const std::string& readable_path);
// The text fields of an MPEG audio stream's ID3v2 tag, or its ID3v1 tag.
TagFields ReadStreamTags(const std::string& path);
// settings (--tag) over fields: a value replaces, an empty value removes.
void ApplyTagSettings(TagFields& fields, const std::vector<TagSetting>& settings);
// Writes fields as an ID3v2 tag at the start of the stream at path (nothing
// when there are none).
bool WriteStreamTags(const std::string& path, const TagFields& fields, std::string& error);
// Sets fields as libsndfile strings of a file open for writing, before any
// samples; formats that hold none are left without.
void SetSoundFileStrings(SNDFILE* file, const TagFields& fields);
// "title 'A', artist 'B'" for notices and info; "" when there are none.
std::string DescribeTags(const TagFields& fields);
