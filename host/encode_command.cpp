// mpegfilter encode: input file -> 16-bit PCM at an encoder rate -> subenc.so.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host/audio_input.h"
#include "host/codec.h"
#include "host/commands.h"
#include "host/files.h"
#include "host/tags.h"

namespace {

// Layer II bitrate indexes 1..14 the standard allows with one channel (bit 0)
// and with two channels (bit 1).
constexpr int kLayerIIModeMask[15] = {0, 1, 1, 1, 3, 1, 3, 3, 3, 3, 3, 2, 2, 2, 2};

// Shared by all jobs and read-only in them: EncodeFile changes a copy of the word, so a dialog for
// one file leaves the others alone.
struct EncodeSetup {
  const CommandLine* line = nullptr;
  uint32_t word = 0;  // option word before a per-file dialog
  bool dialog_per_file = false;
  Plugin* encoder = nullptr;
  Plugin* decoder = nullptr;  // --verify
};

// Word 0 stands for the encoder's defaults, so the layer bit is then looked up in
// VELM_OPT_DEFAULT.
bool LayerOne(uint32_t word) { return ((word == 0 ? VELM_OPT_DEFAULT : word) & VELM_OPT_LAYER1) != 0; }
const char* StreamExtension(uint32_t word) { return LayerOne(word) ? "mp1" : "mp2"; }

// Takes one input through conversion, encoding, optional verification, tagging and delivery. All
// results stay in the work directory until DeliverOutput, so an earlier failure leaves the output
// untouched. The target is passed by value because a dialog that changes the layer may replace it.
int EncodeFile(const EncodeSetup& setup, const std::string& input, OutputTarget target,
               Reporter& reporter) {
  const CommandLine& line = *setup.line;
  const EncodeRequest& request = line.encode;
  const std::string shown = input == "-" ? "standard input" : input;
  std::string error;
  if (!CheckInputOrReport(input, reporter)) return kExitData;
  // The editor's order: the name is judged first, then the sample type
  // suggested, the options chosen and the output opened.
  if (target.kind == OutputKind::kStaged && setup.encoder->call.understands(target.name.c_str()) == 0) {
    ReportNotice(reporter, target.name +
                               ": not named .mp2, .mp1 or .mpg; written as MPEG audio all the same");
  }
  // The input is read twice (header, then samples).
  ScopedWorkDir work;
  std::string source;
  if (!PrepareWorkOrReport(input, "stdin.dat", work, source, reporter)) return kExitData;
  InputFormat format;
  if (!ReadInputFormat(source, shown, request.raw, format, error)) {
    ReportError(reporter, error);
    return kExitData;
  }
  // Asking for mono mode mixes the channels down just as --downmix does.
  bool mix = request.downmix || (request.mode && *request.mode == StereoMode::kMono);
  if (format.channels > 2 && !mix) {
    ReportError(reporter,
                shown + ": " + std::to_string(format.channels) +
                    " channels; the encoder takes mono or stereo (--downmix mixes them to mono)");
    return kExitData;
  }
  // The rate is a divisor further down, so zero has to be refused here.
  if (format.channels < 1 || format.rate_hz <= 0) {
    ReportError(reporter, shown + ": no usable sample rate or channel count in the header");
    return kExitData;
  }
  int16_t channels = static_cast<int16_t>(mix ? 1 : format.channels);
  if (mix && format.channels > 1) {
    ReportNotice(reporter,
                 shown + ": mixing " + std::to_string(format.channels) + " channels down to mono");
  } else if (format.channels == 1 && request.mode && *request.mode != StereoMode::kMono) {
    ReportNotice(reporter, shown + ": mono input, encoded as a single channel");
  }
  int32_t rate = format.rate_hz;
  int16_t unused_a = 0, unused_b = 0;
  // The rate goes in as the input's and comes back as the one to convert to. The other two results
  // are not used.
  setup.encoder->call.suggest_sample_type(&rate, &unused_a, &unused_b);
  if (rate != format.rate_hz) {
    ReportNotice(reporter, shown + ": resampling from " + std::to_string(format.rate_hz) +
                               " Hz to " + std::to_string(rate) + " Hz");
  }
  // Refused before converting when the header already tells the length.
  if (format.frames > 0 && format.frames < (int64_t{1} << 50)) {
    // Bytes after conversion: frames scaled by the two rates, times channels, times 2. For example
    // 480000 stereo frames going from 48000 to 44100 Hz become 441000 frames, or 1764000 bytes.
    // Working in double keeps the product from overflowing an integer.
    double bytes = static_cast<double>(format.frames) * rate / format.rate_hz * channels * 2.0;
    // The margin lets an input that is only just over the limit by this estimate go on to the
    // conversion.
    if (bytes > static_cast<double>(kMaxDataBytes) + 65536.0) {
      ReportError(reporter, shown + ": " + TooLongMessage(bytes, rate, channels));
      return kExitData;
    }
  }
  PcmFile pcm;
  pcm.path = WorkFile(work.dir, "in.pcm");
  if (!ConvertInput(source, shown, request.raw, ConvertPlan{rate, channels}, pcm, error)) {
    ReportError(reporter, error);
    return kExitData;
  }
  // Tested on the converted samples, because the header's frame count may be missing or wrong.
  if (pcm.frames == 0) {
    ReportError(reporter, shown + ": no samples to encode");
    return kExitData;
  }
  if (pcm.clipped > 0) {
    ReportNotice(reporter, shown + ": " + std::to_string(pcm.clipped) +
                               " samples clipped to the 16-bit range");
  }
  uint32_t word = setup.word;
  if (setup.dialog_per_file) {
    int status = 0;
    // The dialog needs the rate and channels the encoder will really get, so it runs after the
    // conversion. It changes word in place, and on failure it also supplies the exit status.
    if (!RunOptionsDialog(*setup.encoder, pcm.rate_hz, pcm.channels, line.dialog_script, word,
                          status, error)) {
      ReportError(reporter, error);
      return status;
    }
    // A name made from the input's gets the extension of the layer chosen.
    if (!line.output && LayerOne(word) != LayerOne(setup.word)) {
      // The planned name carries the extension for setup.word. A new name has to be resolved
      // again, since the checks made on the old one say nothing about it.
      std::string name = DerivedOutputName(input, line.output_dir, StreamExtension(word));
      if (!ResolveOutputOrReport(line, input, name, reporter, target, status)) return status;
    }
  }
  int index = OptionWordBitrateIndex(word);
  // The bitrate tables below are read at index - 1 and the mode mask at index, so this range check
  // must come first.
  if (index < 1 || index > 14) {
    ReportError(reporter, "option word " + HexWord(word) + ": bitrate index " +
                              std::to_string(index) + " is not one of 1..14");
    return kExitUsage;
  }
  bool layer_one = LayerOne(word);
  // A Layer I frame in plain stereo carries 2 x 32 allocation fields after
  // the header (and CRC word): at 32 kbit/s and 44.1 or 48 kHz they alone
  // exceed an unpadded frame, and the encoder refuses the option word.
  if (layer_one && channels == 2 && (word & VELM_OPT_JOINT_STEREO) == 0 &&
      MinFrameBytes(word, pcm.rate_hz) * 8 < 32 + ((word & VELM_OPT_CRC) != 0 ? 16 : 0) + 256) {
    ReportError(reporter, shown + ": Layer I at " + std::to_string(LayerBitrates(1)[index - 1]) +
                              " kbit/s has no room for a stereo frame at " +
                              std::to_string(pcm.rate_hz) +
                              " Hz; choose joint stereo (-m j) or a higher bitrate");
    return kExitUsage;
  }
  // The channel count serves as the mask itself: 1 is bit 0 and 2 is bit 1. Index 1 has mask 1, so
  // stereo gives 1 & 2 = 0 and the note appears. It is only a note, and encoding goes on.
  if (!layer_one && (kLayerIIModeMask[index] & channels) == 0) {
    ReportNotice(reporter, "note: " + std::to_string(LayerBitrates(2)[index - 1]) +
                               " kbit/s is not a standard Layer II bitrate for " +
                               (channels == 1 ? "mono" : "stereo"));
  }

  // Taken after the dialog, which may have given the target another name.
  const std::string shown_output = ShownOutput(target);
  if (line.common.verbose) {
    ReportNotice(reporter, shown + ": " + std::to_string(pcm.rate_hz) + " Hz " +
                               (pcm.channels == 1 ? "mono" : "stereo") + ", " +
                               FormatDuration(static_cast<double>(pcm.frames) / pcm.rate_hz) +
                               " -> " + shown_output + ": " +
                               DescribeOptionWord(word, pcm.channels) + " (option word " +
                               HexWord(word) + ")");
  }
  // The same name serves both layers. Work files need a name from the list in files.cpp, or a
  // signal would leave them and their directory behind.
  const std::string stream = WorkFile(work.dir, "out.mp2");
  EncodeResult result;
  // On a terminal (or with -v) one summary line replaces the progress bar.
  const bool summary = !line.common.quiet && (reporter.on_terminal || line.common.verbose);
  // Must be set before EncodePcm, which reports its progress through this reporter.
  reporter.summary_follows = summary;
  if (!EncodePcm(*setup.encoder, pcm, word, stream, BaseName(shown), reporter, result, error)) {
    ReportError(reporter, shown + ": " + error);
    return kExitData;
  }
  if (request.verify) {
    VerifyResult verify;
    // Verification comes before the tags are written, so the decoder sees exactly what the encoder
    // produced.
    if (!VerifyStream(*setup.decoder, stream, pcm, word, result.bytes_taken, verify, error)) {
      ReportError(reporter, shown_output + ": " + error);
      return kExitData;
    }
    ReportNotice(reporter, shown_output + ": verified: " + DescribeVerify(verify, word));
  }
  // The input's tag (and --tag) as an ID3v2 tag at the start of the stream.
  TagFields tags;
  // TagLib reads a file by its name's extension: the input itself when it is
  // a regular file (a pipe would not give its bytes twice).
  if (!line.no_tags && !request.raw)
    tags = ReadSoundFileTags(input != "-" && IsRegularFile(input) ? input : "", source);
  // Stands outside the condition above, so settings given with --tag apply even to raw input or
  // when the input's own tags are skipped.
  ApplyTagSettings(tags, line.tags);
  if (!WriteStreamTags(stream, tags, error)) {
    ReportError(reporter, error);
    return kExitData;
  }
  // Measured after tagging, so the tag is counted, and before delivery, which can move the work
  // file away.
  const int64_t written = FileSize(stream);
  if (!DeliverOutput(stream, target, error)) {
    ReportError(reporter, error);
    return kExitData;
  }
  if (summary) {
    double seconds = static_cast<double>(pcm.frames) / pcm.rate_hz;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.1fx real time",
                  result.seconds > 0.0 ? seconds / result.seconds : 0.0);
    ReportNotice(reporter, shown + " -> " + shown_output + ": " +
                               DescribeOptionWord(word, pcm.channels, true, true) + ", " +
                               std::to_string(result.frames) + " frames, " +
                               std::to_string(written) + " bytes, " + speed);
  }
  return kExitOk;
}

}  // namespace

// Works out the option word first because the output names depend on its layer, and plans the
// outputs before loading plug-ins, so a bad name ends the run early.
int RunEncode(const CommandLine& line) {
  Reporter reporter = MakeReporter(line.common.quiet, line.common.verbose);
  SetDebugReporter(&reporter);
  std::string error;
  uint32_t word = 0;
  if (!BuildOptionWord(line.encode, word, error)) {
    ReportError(reporter, error);
    return kExitUsage;
  }
  std::vector<OutputTarget> outputs;
  int status = kExitOk;
  if (!PlanOutputsOrReport(line, StreamExtension(word), reporter, outputs, status)) return status;
  Plugin encoder, decoder;
  if (!LoadPluginOrReport(line, PluginKind::kEncoder, reporter, encoder)) return kExitData;
  if (line.encode.verify && !LoadPluginOrReport(line, PluginKind::kDecoder, reporter, decoder)) {
    UnloadPlugin(encoder);
    return kExitData;
  }
  EncodeSetup setup;
  setup.line = &line;
  setup.word = word;
  setup.encoder = &encoder;
  // Without --verify this points at a Plugin that was not loaded. EncodeFile touches it only when
  // verification was asked for.
  setup.decoder = &decoder;
  setup.dialog_per_file = line.encode.dialog;
  if (line.encode.dialog && line.inputs.size() > 1) {
    // One dialog for all inputs, for the first input's format.
    InputFormat format;
    // These values stand when the first input's header cannot be read. That failure is not final
    // here: the error is cleared below, and EncodeFile reports it for the file itself.
    int32_t rate = 44100;
    int16_t channels = 2;
    if (ReadInputFormat(line.inputs[0], line.inputs[0], line.encode.raw, format, error)) {
      rate = format.rate_hz;
      // More than two channels count as stereo for the dialog; without a downmix EncodeFile
      // refuses such a file later.
      channels = format.channels == 1 || line.encode.downmix ? 1 : 2;
      int16_t a = 0, b = 0;
      encoder.call.suggest_sample_type(&rate, &a, &b);
    }
    uint32_t chosen = setup.word;
    error.clear();
    // The outputs are planned again only if the dialog succeeded, the layer changed and the names
    // come from the inputs. Both failures share one cleanup, and an empty error means that the
    // planning has already reported its own.
    if (!RunOptionsDialog(encoder, rate, channels, line.dialog_script, chosen, status, error) ||
        (LayerOne(chosen) != LayerOne(setup.word) && !line.output &&
         !PlanOutputsOrReport(line, StreamExtension(chosen), reporter, outputs, status))) {
      if (!error.empty()) ReportError(reporter, error);
      UnloadPlugin(encoder);
      UnloadPlugin(decoder);
      return status;
    }
    setup.word = chosen;
    // A single input skips this block and keeps the flag, so EncodeFile opens the dialog once that
    // file is converted.
    setup.dialog_per_file = false;
  }
  // outputs[i] belongs to inputs[i], so the two lists must stay in the same order.
  status = RunInputJobs(line, reporter, [&](size_t i, Reporter& job_reporter) {
    return EncodeFile(setup, line.inputs[i], outputs[i], job_reporter);
  });
  SetDebugReporter(nullptr);
  UnloadPlugin(decoder);
  UnloadPlugin(encoder);
  return status;
}
