/*
 * Gives segment bytes one read-only interface, whether they sit in a heap vector or in a private
 * file mapping. Each SegmentData call forwards to a shared Storage object, so the bytes stay valid
 * until the last shared pointer to it goes; for a mapping, that is when munmap runs. mapFile is
 * the path from disk: it opens, sizes and maps the file, and reports a failure as nullopt plus an
 * error text.
 */
#include "HalvexEngine/remux/produce/SegmentData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/ErrorText.h"

namespace halvex {

class SegmentData::Storage {
public:
    virtual ~Storage() = default;
    virtual const std::uint8_t* data() const = 0;
    virtual std::size_t size() const = 0;
    // Does nothing by default: heap bytes have no file behind them to be read from again.
    virtual void releaseResident(std::size_t, std::size_t) const {}
};

namespace {

class OwnedStorage final : public SegmentData::Storage {
public:
    explicit OwnedStorage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    const std::uint8_t* data() const override { return bytes_.data(); }
    std::size_t size() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

class MappedStorage final : public SegmentData::Storage {
public:
    MappedStorage(void* base, std::size_t size) : base_(base), size_(size) {}
    ~MappedStorage() override { ::munmap(base_, size_); }
    // A copy would unmap the same range a second time.
    MappedStorage(const MappedStorage&) = delete;
    MappedStorage& operator=(const MappedStorage&) = delete;
    const std::uint8_t* data() const override { return static_cast<const std::uint8_t*>(base_); }
    std::size_t size() const override { return size_; }
    // The map is private and never written, so its pages hold only the file's bytes: dropped,
    // they are read from the file again on the next touch.
    void releaseResident(std::size_t offset, std::size_t length) const override {
        static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        if (offset >= size_) return;
        // Clamping length to what remains keeps offset + length from wrapping, so a huge length
        // means "to the end".
        const std::size_t end = std::min(size_, offset + std::min(length, size_ - offset));
        // The start rounds up and the end rounds down, so a page only partly inside the span stays
        // resident. With 4096-byte pages and a 10000-byte map, offset 100 and length 8000 give
        // 4096 for both and drop nothing; offset 5000 and length 5000 give 8192 to 12288, the last
        // page.
        const std::size_t first = (offset + page - 1) / page * page;
        // The map's last page may be partial: a span reaching the end takes it whole.
        const std::size_t last = end == size_ ? (end + page - 1) / page * page : end / page * page;
        if (last <= first) return;
        ::madvise(static_cast<char*>(base_) + first, last - first, MADV_DONTNEED);
    }

private:
    void* base_;
    std::size_t size_;
};

// Built once on first use, then shared by every default-constructed SegmentData.
const std::shared_ptr<const SegmentData::Storage>& emptyStorage() {
    static const std::shared_ptr<const SegmentData::Storage> empty = std::make_shared<OwnedStorage>(std::vector<std::uint8_t>{});
    return empty;
}

}  // namespace

SegmentData::SegmentData() : storage_(emptyStorage()) {}
SegmentData::SegmentData(std::vector<std::uint8_t> bytes) : storage_(std::make_shared<OwnedStorage>(std::move(bytes))) {}
SegmentData::SegmentData(const std::string& bytes)
    : SegmentData(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) {}
SegmentData::SegmentData(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}

std::optional<SegmentData> SegmentData::mapFile(const std::filesystem::path& file, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = platform::errnoText(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = platform::errnoText(errno);
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    // mmap rejects a zero length, so an empty file yields empty data and counts as success, with
    // error left untouched.
    if (size == 0) {
        ::close(fd);
        return SegmentData();
    }
    void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved first because close may overwrite errno.
    const int mapErrno = errno;
    ::close(fd);  // the mapping keeps the file's pages
    if (base == MAP_FAILED) {
        error = platform::errnoText(mapErrno);
        return std::nullopt;
    }
    ::madvise(base, size, MADV_SEQUENTIAL);  // read once, front to back: no long read-ahead retention
    return SegmentData(std::shared_ptr<const Storage>(std::make_shared<MappedStorage>(base, size)));
}

const std::uint8_t* SegmentData::data() const { return storage_->data(); }
void SegmentData::releaseResident(std::size_t offset, std::size_t length) const {
    storage_->releaseResident(offset, length);
}
std::size_t SegmentData::size() const { return storage_->size(); }

bool SegmentData::operator==(const SegmentData& other) const {
    // Empty data may have a null pointer, which memcmp must not be given even for zero bytes.
    return size() == other.size() && (size() == 0 || std::memcmp(data(), other.data(), size()) == 0);
}

}  // namespace halvex
