// All the state of the SUBENC library, in one place. The library keeps one
// record of each kind below (each defined beside the code that works on it)
// and reaches it through its Module* accessor:
//
// Built once per load, freed at unload:
//   ModuleTableIndex()     the data file's section index (common/table_file.h)
//   ModuleEncoderState().analysis  the filter bank's tables (its per-output
//                          history is reset by every open)
//   ModuleFftState()       model 2's FFT plan and work block (psycho/fft.h)
//   ModuleModelOne()       model 1's window and transform tables per layer,
//                          its power memos and work arrays (psycho/model_one.h)
//   ModuleModelTwo()       model 2's tables; ModuleModelTwoCall() its work
//                          arrays (psycho/model_two.h)
//
// One output at a time (made by OPENFILTEROUTPUT, released by
// CLOSEFILTEROUTPUT):
//   ModuleEncoderState()   the open output: handle, settings, frame arrays,
//                          named buffers, staging (encoder_state.h)
//   ModuleModelOne().layer[n]  the open output's band tables and history
//   ModuleModelTwo()       rebuilt for each output (ModelTwoStartOutput)
//
// Across calls, whatever the output:
//   ModuleOptionsDialog()  the options dialog's last values (options_dialog.h)
//
// EncoderLibrary gathers references to all of them.
#pragma once

#include "common/table_file.h"
#include "plugin_encoder/encoder_state.h"
#include "plugin_encoder/options_dialog.h"
#include "psycho/fft.h"
#include "psycho/model_one.h"
#include "psycho/model_two.h"

struct EncoderLibrary {
  TableIndex& table_index;
  EncoderState& encoder;
  FftState& fft;
  ModelOneState& model_one;
  ModelTwoState& model_two;
  const OptionsDialogState& options_dialog;
};
EncoderLibrary ModuleEncoderLibrary();
