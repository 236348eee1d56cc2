// The compound-address reader: what InitializeConnection and EnumAddress take from a caller.
// The block is read as the runtime reads it, from its announced size; a block that reads must
// build again from its chunks to the same bytes.
#include <cstdlib>
#include <vector>

#include "platform/dplay/Address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < dplay::ChunkHeader + 4) return 0;
  const auto announced = dplay::AnnouncedAddressSize(data);
  if (!announced || *announced > size) return 0;
  const auto chunks = dplay::ReadCompoundAddress(data, *announced);
  if (!chunks) return 0;
  dplay::Connection c;
  dplay::ParseConnection(*chunks, c);
  std::vector<DPCOMPOUNDADDRESSELEMENT> elements;
  for (const auto& chunk : *chunks)
    elements.push_back({chunk.type, static_cast<DWORD>(chunk.data.size()),
                        const_cast<uint8_t*>(chunk.data.data())});
  const size_t again =
      dplay::CompoundAddressSize(elements.data(), static_cast<DWORD>(elements.size()));
  if (again != *announced) abort();
  std::vector<uint8_t> built(again);
  dplay::BuildCompoundAddress(elements.data(), static_cast<DWORD>(elements.size()), built.data());
  if (built != std::vector<uint8_t>(data, data + again)) abort();
  return 0;
}
