// TObject, TComponent's ownership, string lists and memory streams.
#include "platform/vcl/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void TObject::Free() {
  BeforeDestruction();
  delete this;
}

// ---- TComponent ---------------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
  // A refusal leaves the owner as it was; the exception then ends our construction.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Deleted without Free: the owned components must still see their owner going.
  FDestroying = true;
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    // Taken out before it goes, so that it is gone from the list whatever its destructor does.
    TComponent* last = FComponents.back();
    RemoveComponent(last);
    last->Free();
  }
}

void TComponent::BeforeDestruction() {
  FDestroying = true;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner == this) return;
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  try {
    Notification(AComponent, TOperation::opInsert);
  } catch (...) {
    // Refused: out again before anyone holds on to it.
    try {
      RemoveComponent(AComponent);
    } catch (...) {
      // Out of the list all the same; the refusal is the exception to report.
    }
    throw;
  }
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  // Gone from the list even if a notification throws.
  struct Detach {
    TComponent* owner;
    TComponent* c;
    ~Detach() {
      auto it = std::find(owner->FComponents.begin(), owner->FComponents.end(), c);
      if (it != owner->FComponents.end()) owner->FComponents.erase(it);
      c->FOwner = nullptr;
    }
  } detach{this, AComponent};
  Notification(AComponent, TOperation::opRemove);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // By index from the end: a component may leave the list while it is being told.
  for (size_t i = FComponents.size(); i-- > 0;) {
    if (i < FComponents.size()) FComponents[i]->Notification(AComponent, Operation);
  }
}

// ---- TStrings -----------------------------------------------------------------------------------

void TStrings::SetString(int index, const std::string& s) {
  FItems.at(static_cast<size_t>(index)).text = s;
  Changed();
}

void TStrings::SetObject(int index, TObject* object) {
  FItems.at(static_cast<size_t>(index)).object = object;
  Changed();
}

int TStrings::AddObject(const std::string& s, TObject* object) {
  FItems.push_back(Item{s, object});
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int index, const std::string& s) {
  if (index < 0 || index > Count()) throw Exception(Format("List index out of bounds (%d)", index));
  FItems.insert(FItems.begin() + index, Item{s, nullptr});
  Changed();
}

void TStrings::Delete(int index) {
  if (index < 0 || index >= Count())
    throw Exception(Format("List index out of bounds (%d)", index));
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStrings::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

int TStrings::IndexOf(const std::string& s) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].text == s) return static_cast<int>(i);
  }
  return -1;
}

// ---- TMemoryStream ------------------------------------------------------------------------------

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  Clear();
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw EFOpenError(
        Format("Cannot open file \"%s\". %s", fileName.c_str(), std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName.c_str(), std::strerror(err)));
  }
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw EReadError(
          Format("Error reading file \"%s\". %s", fileName.c_str(), std::strerror(err)));
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  ::close(fd);
  FData = std::move(data);
  FPosition = 0;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::SetSize(size_t size) {
  FData.resize(size);
  if (FPosition > size) FPosition = size;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (FPosition >= FData.size() || count == 0) return 0;
  size_t n = std::min(count, FData.size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  if (FPosition + count > FData.size()) FData.resize(FPosition + count);
  std::memcpy(FData.data() + FPosition, buffer, count);
  FPosition += count;
  return count;
}
