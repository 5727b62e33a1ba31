#include "zxmpack/pack_run.h"

#include <memory>

#include "common/file_stream.h"
#include "common/packed_document.h"
#include "common/progress.h"
#include "common/zstream.h"

namespace zx {

const ProgramValues kPackValues = {ZX_T(".xml"), ZX_T(".zxm"), ZX_T(" file.xml")};

using TStreamProgress = TStreamProgressOf<TZCompressionStream>;

void PackRun(const String& document) {
  // The plain document is opened first, so that one which cannot be opened leaves an existing
  // file of the output's name alone.
  auto in_stream = std::make_unique<TFileStream>(document, fmOpenRead);
  std::unique_ptr<TFileStream> out_stream;
  std::unique_ptr<TZCompressionStream> z_stream;
  FirstFailure failure;
  failure.Run([&] {
    out_stream = std::make_unique<TFileStream>(OutputName(document, kPackValues.output_extension),
                                               fmCreate);
    // Not examined: a document that cannot be written fails at its next write.
    out_stream->Write(kHeader, sizeof kHeader);
    z_stream = std::make_unique<TZCompressionStream>(TCompressionLevel::clMax, *out_stream);
    TotalSize = in_stream->Size();
    z_stream->SetOnProgress(&TStreamProgress::Progress);
    z_stream->CopyFrom(*in_stream, in_stream->Size());
    FinalReport();
  });
  // Released in reverse order of creation. Finishing the zlib stream can fail (it writes the
  // stream's end); after an earlier failure the output is removed, so it is not finished.
  if (z_stream) {
    if (!failure.Failed()) failure.Run([&] { z_stream->Finish(); });
    z_stream.reset();
  }
  if (out_stream) {
    if (failure.Failed()) out_stream->Discard();
    out_stream.reset();
  }
  in_stream.reset();
  failure.RethrowIfFailed();
}

}  // namespace zx
