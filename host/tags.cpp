/*
 * Moves a small set of text fields between TagLib, libsndfile and the TagFields list. The kFields
 * table drives every conversion: it ties a field's name to its TagLib property and its libsndfile
 * string, and its row order is the order of the resulting lists. Reading and merging end in lists
 * without empty values, which the writing functions then look up by name.
 */
#include "host/tags.h"

#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>

#include <cstring>

namespace {

// A new field needs a row here, and its name must match the one used in TagSetting, since Find
// compares the two as text.
struct FieldNames {
  const char* name;      // as --tag names it
  const char* property;  // TagLib's property
  const char* other;     // another property read as the same field, or null
  int sndfile;           // libsndfile's string
};
// Vorbis comments often hold the comment as DESCRIPTION (ffmpeg writes it so).
constexpr FieldNames kFields[] = {
    {"title", "TITLE", nullptr, SF_STR_TITLE},
    {"artist", "ARTIST", nullptr, SF_STR_ARTIST},
    {"album", "ALBUM", nullptr, SF_STR_ALBUM},
    {"date", "DATE", "YEAR", SF_STR_DATE},
    {"track", "TRACKNUMBER", nullptr, SF_STR_TRACKNUMBER},
    {"genre", "GENRE", nullptr, SF_STR_GENRE},
    {"comment", "COMMENT", "DESCRIPTION", SF_STR_COMMENT},
};

// TagLib's warnings about files it does not take stay off standard error.
class SilentListener : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};
// TagLib keeps the pointer for the whole process, so the listener has to be a static object and
// not a local one.
SilentListener g_silent;

void Silence() { TagLib::setDebugListener(&g_silent); }

std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

// Fields from a TagLib property map, in our order.
TagFields FromProperties(const TagLib::PropertyMap& map) {
  TagFields fields;
  for (const FieldNames& names : kFields) {
    auto found = map.find(names.property);
    // The second property is tried when the first is missing or empty, so a file with only YEAR
    // still gives a date. Several values of one property are joined: artists A and B become "A /
    // B".
    if ((found == map.end() || found->second.isEmpty()) && names.other != nullptr)
      found = map.find(names.other);
    if (found == map.end() || found->second.isEmpty()) continue;
    std::string value = Utf8(found->second.toString(" / "));
    if (!value.empty()) fields.push_back(TagSetting{names.name, value});
  }
  return fields;
}

// The result points into fields and is valid only until that list changes; null means the field is
// absent.
const std::string* Find(const TagFields& fields, const char* name) {
  for (const TagSetting& field : fields)
    if (field.name == name) return &field.value;
  return nullptr;
}

// Orders fields as kFields lists them.
TagFields Ordered(const TagFields& fields) {
  TagFields ordered;
  for (const FieldNames& names : kFields) {
    const std::string* value = Find(fields, names.name);
    if (value != nullptr && !value->empty()) ordered.push_back(TagSetting{names.name, *value});
  }
  return ordered;
}

}  // namespace

TagFields ReadSoundFileTags(const std::string& named_path, const std::string& readable_path) {
  Silence();
  TagFields fields;
  if (!named_path.empty()) {
    TagLib::FileRef file(named_path.c_str(), false);
    if (!file.isNull() && file.file() != nullptr) fields = FromProperties(file.file()->properties());
  }
  // libsndfile wants the format field zero when it opens a file for reading, hence the cleared
  // structure.
  SF_INFO info{};
  SNDFILE* sound = sf_open(readable_path.c_str(), SFM_READ, &info);
  if (sound != nullptr) {
    for (const FieldNames& names : kFields) {
      const char* text = sf_get_string(sound, names.sndfile);
      // Only fields TagLib did not supply are added, so its reading wins. The text is copied into
      // the list before sf_close, as it belongs to the open file.
      if (text != nullptr && *text != '\0' && Find(fields, names.name) == nullptr)
        fields.push_back(TagSetting{names.name, text});
    }
    sf_close(sound);
  }
  return Ordered(fields);
}

TagFields ReadStreamTags(const std::string& path) {
  Silence();
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) return {};
  if (file.hasID3v2Tag()) {
    // An ID3v2 tag may hold none of the known fields, for example just a picture; then the ID3v1
    // tag is tried.
    TagFields fields = FromProperties(file.ID3v2Tag()->properties());
    if (!fields.empty()) return fields;
  }
  if (file.hasID3v1Tag()) return FromProperties(file.ID3v1Tag()->properties());
  return {};
}

// Settings apply in order, so the last one for a name wins. An empty value is stored like any
// other and then removed by Ordered: title 'A' with the setting title '' leaves no title.
void ApplyTagSettings(TagFields& fields, const std::vector<TagSetting>& settings) {
  for (const TagSetting& setting : settings) {
    bool replaced = false;
    for (TagSetting& field : fields) {
      if (field.name == setting.name) {
        field.value = setting.value;
        replaced = true;
      }
    }
    if (!replaced) fields.push_back(setting);
  }
  fields = Ordered(fields);
}

bool WriteStreamTags(const std::string& path, const TagFields& fields, std::string& error) {
  // With no fields the file is not opened, so tags it already has stay as they are.
  if (fields.empty()) return true;
  Silence();
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) {
    error = path + ": the stream cannot be tagged";
    return false;
  }
  TagLib::PropertyMap map;
  for (const FieldNames& names : kFields) {
    const std::string* value = Find(fields, names.name);
    if (value != nullptr) map.insert(names.property, TagLib::String(*value, TagLib::String::UTF8));
  }
  // Passing true creates the tag if the stream has none; it stays owned by file. Saving with
  // StripOthers removes the other kinds of tag, so no old ID3v1 values remain beside the new ones.
  file.ID3v2Tag(true)->setProperties(map);
  // ID3v2.3: the version every player and decoder reads.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3)) {
    error = path + ": the tag cannot be written";
    return false;
  }
  return true;
}

// Results of sf_set_string are ignored: a field that is refused does not stop the others.
void SetSoundFileStrings(SNDFILE* file, const TagFields& fields) {
  for (const FieldNames& names : kFields) {
    const std::string* value = Find(fields, names.name);
    if (value != nullptr) sf_set_string(file, names.sndfile, value->c_str());
  }
}

std::string DescribeTags(const TagFields& fields) {
  std::string text;
  for (const TagSetting& field : fields) {
    if (!text.empty()) text += ", ";
    text += field.name + " '" + field.value + "'";
  }
  return text;
}
