// Plain copies between a flash partition and a file or memory. Messages go to standard
// error with the system error text of the failed call; the success line to standard output.
#include "krv_path.h"
#include "mtd_dev.h"
#include "upgrade/mtd_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Moves bytes between an open partition and a file or the caller's memory, without erasing the
// flash or reading back what was written. Each function seeks the flash descriptor once and then
// transfers in sequence, so the descriptor's position carries the copy from chunk to chunk. File
// copies go through a heap buffer, memory copies use a single call. A short transfer ends the copy
// as a failure and what was already copied stays in place. The flash descriptor belongs to the
// caller and is left open.
const size_t kCopyChunk = 0x10000; // 64 KiB

// The buffers come from malloc, so they must go back through free and not delete; this also
// releases them on each early return.
struct free_deleter {
    void operator()(void *p) const { free(p); }
};
using heap_buf = std::unique_ptr<uint8_t, free_deleter>;

// A buffer for the whole copy, or a 64 KiB one when that much memory is not to be had.
heap_buf alloc_copy_buffer(size_t &size)
{
    // malloc(0) may return null, which would look like a lack of memory, so an empty copy asks for
    // one byte.
    heap_buf buf((uint8_t *)malloc(size ? size : 1));
    if (buf)
        return buf;
    fprintf(stderr, "%s: malloc(%#x)\n", "flash_to_file", (unsigned)size);
    if (size == kCopyChunk)
        return nullptr;
    fprintf(stderr, "%s: trying buffer size %#x\n", "flash_to_file", (unsigned)kCopyChunk);
    // The caller's variable is changed as well: it must use the new value as its chunk limit or it
    // would overrun the smaller buffer.
    size = kCopyChunk;
    buf.reset((uint8_t *)malloc(size));
    return buf;
}

} // namespace

int32_t flash_to_file(int32_t fd, uint32_t offset, size_t len, const char *path)
{
    if (mtd_dev_lseek(fd, offset, SEEK_SET) < 0) {
        perror("lseek()");
        return 1;
    }
    // creat empties an existing file, so the seek comes first: if it fails, the old file is
    // untouched.
    int out = creat(krv_cpath(path ? path : ""), 0666);
    if (out < 0) {
        perror("creat()");
        return 1;
    }
    size_t size = len;
    heap_buf buf = alloc_copy_buffer(size);
    if (!buf) {
        perror("malloc()");
        close(out);
        return 1;
    }
    for (size_t done = 0; done < len;) {
        // With the 64 KiB buffer a copy of 0x28000 bytes runs in chunks of 0x10000, 0x10000 and
        // 0x8000; with a full-size buffer there is one chunk.
        size_t chunk = len - done < size ? len - done : size;
        ssize_t n = mtd_dev_read(fd, buf.get(), chunk);
        // A short read (past the partition's end) would put garbage into the file.
        if (n != (ssize_t)chunk) {
            fprintf(stderr, "%s: read, size %#x, n %#x\n", __func__, (unsigned)chunk, (unsigned)n);
            perror("read()");
            close(out);
            return 1;
        }
        ssize_t w = write(out, buf.get(), chunk);
        if (w < 0) {
            fprintf(stderr, "%s: write, size %#x, n %#x\n", __func__, (unsigned)chunk, (unsigned)w);
            perror("write()");
            close(out);
            return 1;
        }
        // A partial write, for example on a full disk, is not resumed; the incomplete file remains
        // on disk.
        if (w != (ssize_t)chunk) {
            fprintf(stderr, "Couldn't copy entire buffer to %s. (%d/%d bytes copied)\n", path, (int)w, (int)chunk);
            close(out);
            return 1;
        }
        done += chunk;
    }
    close(out);
    printf("Copied %zu bytes from address 0x%.8x in flash to %s\n", len, offset, path);
    fflush(stdout);
    return 0;
}

int32_t file_to_flash(int32_t fd, uint32_t offset, int32_t len, const char *path, uint32_t file_offset)
{
    if (mtd_dev_lseek(fd, offset, SEEK_SET) < 0) {
        perror("lseek()");
        return 1;
    }
    FILE *fp = path ? fopen(krv_cpath(path), "rb") : nullptr;
    if (!fp) {
        perror("fopen()");
        return 1;
    }
    // From here on each return closes the file, the error paths included.
    std::unique_ptr<FILE, int (*)(FILE *)> file(fp, fclose);
    if (fseek(fp, file_offset, SEEK_SET) != 0) {
        perror("fseek()");
        return 1;
    }
    heap_buf buf((uint8_t *)malloc(kCopyChunk));
    if (!buf) {
        fprintf(stderr, "%s: malloc(%#x) failed\n", __func__, (unsigned)kCopyChunk);
        perror("malloc()");
        return 1;
    }
    // A zero or negative length yields no chunks, so the function succeeds without writing.
    const size_t total = len > 0 ? (size_t)len : 0;
    for (size_t done = 0; done < total;) {
        size_t chunk = total - done < kCopyChunk ? total - done : kCopyChunk;
        size_t n = fread(buf.get(), 1, chunk, fp);
        // A file that ends too early is noticed only at its last chunk. With 100000 bytes in the
        // file and len 131072, the first 65536 are already on the flash when the second read
        // delivers 34464 and the copy fails.
        if (n != chunk) {
            fprintf(stderr, "%s: fread, size %#x, n %#x\n", __func__, (unsigned)chunk, (unsigned)n);
            perror("fread()");
            return 1;
        }
        // The target blocks must have been erased beforehand, because programming flash can only
        // turn 1 bits into 0.
        ssize_t w = mtd_dev_write(fd, buf.get(), chunk);
        if (w != (ssize_t)chunk) {
            fprintf(stderr, "%s: write, size %#x, n %#x\n", __func__, (unsigned)chunk, (unsigned)w);
            perror("write()");
            return 1;
        }
        done += chunk;
    }
    printf("Copied %d bytes from %s to address 0x%.8x in flash\n", (int)total, path, offset);
    fflush(stdout);
    return 0;
}

int32_t flash_to_mem(int32_t fd, uint32_t offset, size_t len, uint8_t *dst)
{
    if (mtd_dev_lseek(fd, offset, SEEK_SET) < 0) {
        perror("lseek()");
        return -1;
    }
    // The whole length is read in one call; after a short read dst may already be partly
    // overwritten although the result is -1.
    if (!dst || mtd_dev_read(fd, dst, len) != (ssize_t)len) {
        perror("read()");
        return -1;
    }
    printf("Copied %zu bytes from address 0x%.8x in flash to mem:%p\n", len, offset, (void *)dst);
    fflush(stdout);
    return 0;
}

int32_t mem_to_flash(int32_t fd, uint32_t offset, uint32_t len, const uint8_t *buf, uint32_t buf_offset)
{
    // Length 0 is an error here, while file_to_flash accepts it. The null test has to precede the
    // pointer addition below.
    if (!buf || len == 0) {
        perror("buf == NULL");
        return -1;
    }
    if (mtd_dev_lseek(fd, offset, SEEK_SET) < 0) {
        perror("lseek()");
        return -1;
    }
    // The caller must provide at least buf_offset + len bytes, as the buffer's size is not known
    // here.
    ssize_t w = mtd_dev_write(fd, buf + buf_offset, len);
    if (w < 0) {
        perror("write()");
        // The negative result is passed on as it is, and krv_mtd_mem returns it unchanged.
        return (int32_t)w;
    }
    if (w != (ssize_t)len) { // not every byte reached the flash
        fprintf(stderr, "%s: write, size %#x, n %#x\n", __func__, len, (unsigned)w);
        return -1;
    }
    printf("Copied %d bytes from mem:%p to address 0x%.8x in flash\n", (int)len, (const void *)buf, offset);
    fflush(stdout);
    return 0;
}
