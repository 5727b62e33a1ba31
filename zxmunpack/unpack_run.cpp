#include "zxmunpack/unpack_run.h"

#include <memory>

#include "common/file_stream.h"
#include "common/packed_document.h"
#include "common/progress.h"
#include "zxmunpack/decompression_stream.h"

namespace zx {

const ProgramValues kUnpackValues = {ZX_T(".zxm"), ZX_T(".xml"), ZX_T(" file.zxm")};

using TStreamProgress = TStreamProgressOf<TZDecompressionStream>;

void UnpackRun(const String& packed) {
  auto in_stream = std::make_unique<TFileStream>(packed, fmOpenRead);
  std::unique_ptr<TZDecompressionStream> z_stream;
  std::unique_ptr<TFileStream> out_stream;
  FirstFailure failure;
  failure.Run([&] {
    // The header is passed over, never read: any four bytes are accepted.
    in_stream->Seek(kZStreamOffset, TSeekOrigin::soBeginning);
    z_stream = std::make_unique<TZDecompressionStream>(*in_stream);
    TotalSize = z_stream->Size();
    z_stream->SetOnProgress(&TStreamProgress::Progress);
    out_stream = std::make_unique<TFileStream>(
        OutputName(packed, kUnpackValues.output_extension), fmCreate);
    // Count 0: the copy measures the stream again itself and then copies all of it.
    out_stream->CopyFrom(*z_stream, 0);
    FinalReport();
  });
  // Released in reverse order of creation; none of these releases can fail.
  if (out_stream) {
    if (failure.Failed()) out_stream->Discard();
    out_stream.reset();
  }
  z_stream.reset();
  in_stream.reset();
  failure.RethrowIfFailed();
}

}  // namespace zx
