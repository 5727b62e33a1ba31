#include "zxmpack/pack_run.h"

#include "common/file_stream.h"
#include "common/packed_document.h"
#include "common/progress.h"
#include "zxmpack/compression_stream.h"

namespace zx {

const ProgramExtensions kPackExtensions = {ZX_T(".xml"), ZX_T(".zxm"), ZX_T(" file.xml")};

using TStreamProgress = TStreamProgressOf<TZCompressionStream>;

// The objects are released in reverse order of creation on every path: compressing stream,
// packed document, plain document. None of those releases can fail; the two that can (finishing
// the zlib stream, closing the packed document) are the last steps, and the packed document
// stays only once they have succeeded.
void PackRun(const String& document) {
  // The plain document is opened first, so that one which cannot be opened leaves an existing
  // file of the output's name alone.
  TFileStream in_stream(document, FileMode::kOpenRead);
  // Its size too is found before the output exists: an input that cannot seek (a FIFO, most
  // files of /proc) must fail while a file of the output's name still keeps its content.
  const std::int64_t size = in_stream.MeasureOrRaise();
  TFileStream out_stream(OutputName(document, kPackExtensions.output), FileMode::kCreate,
                         &in_stream);
  out_stream.WriteBuffer(kHeader, sizeof kHeader);
  TZCompressionStream z_stream(TCompressionLevel::clMax, out_stream);
  TotalSize = size;
  z_stream.SetOnProgress({&TStreamProgress::Progress});
  z_stream.CopyFrom(in_stream, size);
  // The copy stops at the size found at the start; an input that grew, or that a program taking
  // no lock rewrote since, or whose size the system tells short, would pass for whole without
  // this.
  in_stream.ConfirmEnd();
  FinalReport();
  z_stream.Finish();
  out_stream.Close();
  out_stream.Keep();
}

}  // namespace zx
