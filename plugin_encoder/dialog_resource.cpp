// Dialog resource 102: caption, font, size and every control of the options
// dialog in creation order. The texts stand exactly as the dialog shows them
// ("&" before a mnemonic letter, "&&" for "&").
#include "plugin_encoder/dialog_resource.h"

namespace {

// Starts a group that runs, in creation order, up to the next item with this mark. Automatic radio
// buttons clear each other only within their group, so the first button of each set carries it and
// the others do not.
constexpr uint16_t kGroup = kMarkGroup;
constexpr uint16_t kTab = kMarkTabStop;

// Order matters beyond drawing: a label's mnemonic moves the focus to the control after it, so the
// "D&ata Rate" label must stay directly before the list. The list's height of 62 includes its
// dropped part, which is why 55 + 62 = 117 may pass the dialog's height of 107.
constexpr DialogItemTemplate kOptionsItems[] = {
    {-1, ControlKind::kGroupBox, "&Compression", 4, 4, 53, 36, 0},
    {kIdLayer1, ControlKind::kAutoRadioButton, "Layer I", 8, 16, 34, 10, kGroup},
    {kIdLayer2, ControlKind::kAutoRadioButton, "Layer II", 8, 26, 36, 10, 0},
    {-1, ControlKind::kGroupBox, "&Psychoacoustics", 60, 4, 87, 36, 0},
    {kIdModel1, ControlKind::kAutoRadioButton, "Model 1 - MUSICAM", 66, 16, 77, 10, kGroup},
    {kIdModel2, ControlKind::kAutoRadioButton, "Model 2 - AT&&T", 66, 26, 62, 10, 0},
    {-1, ControlKind::kGroupBox, "&De-emphasis for decoder", 149, 4, 91, 46, 0},
    {kIdEmphasisNone, ControlKind::kAutoRadioButton, "None", 155, 16, 29, 10, kGroup},
    {kIdEmphasis5015, ControlKind::kAutoRadioButton, "0/15 microseconds", 155, 26, 73, 10, 0},
    {kIdEmphasisCcitt, ControlKind::kAutoRadioButton, "citt j.17", 155, 36, 36, 10, 0},
    {-1, ControlKind::kStaticLeft, "D&ata Rate/Compression Ratio", 4, 44, 98, 8, kGroup},
    {kIdBitrateList, ControlKind::kDropDownList, "", 4, 55, 141, 62, kTab | kMarkVScroll},
    {kIdCrc, ControlKind::kAutoCheckBox, "E&nable Error Protection", 4, 84, 87, 10, kTab},
    {kIdCopyright, ControlKind::kAutoCheckBox, "&Copyrighted Material", 4, 95, 78, 10, kTab},
    {kIdOriginal, ControlKind::kAutoCheckBox, "&Original Material", 99, 84, 64, 10, kTab},
    {kIdJointStereo, ControlKind::kAutoCheckBox, "&Joint Stereo", 99, 95, 50, 10, kTab},
    {kIdOk, ControlKind::kDefPushButton, "OK", 191, 71, 50, 14, kTab},
    {kIdCancel, ControlKind::kPushButton, "Cancel", 191, 89, 50, 14, kTab},
    {-1, ControlKind::kStaticLeft, "** Non standard bitrate", 4, 68, 76, 8, kGroup},
};

}  // namespace

// Sizes and positions are in dialog units, which scale with the font, so changing the font resizes
// the whole layout. The rightmost edge is 191 + 50 = 241 of 245.
const DialogTemplate kOptionsDialog = {
    .caption = "MPEG Encoder Options",
    .font_name = "MS Sans Serif",
    .font_points = 8,
    .cx = 245,
    .cy = 107,
    .style = kStyleModalFrame | kStyleCaption | kStyleSysMenu,
    .items = kOptionsItems,
    .item_count = sizeof kOptionsItems / sizeof kOptionsItems[0],
};
