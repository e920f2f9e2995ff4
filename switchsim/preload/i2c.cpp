// The emulated I2C bus "/dev/i2c-0" with the I/O expander of the state
// (normally at 0x41).  A transfer is one byte: a write to the expander
// selects a register, and the next transfer either reads it or writes a
// value to it.  A value holds only after the register has taken
// writes_needed value writes, which models an expander that needs
// repeating.  Every access is counted, checked against the fault rules and
// traced.
#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <cstdio>

#include "switchsim/preload/preload.h"

namespace preload {
namespace {

// No device acknowledges at an address other than the expander's (nor at
// the address 0 of a descriptor that never had I2C_SLAVE): the kernel's
// adapters report that as ENXIO.  An expander that never answers times the
// bus out instead: EREMOTEIO.
int transfer_error(const sim::Expander &x, const FakeFile &f)
{
    if (f.slave < 0 || f.slave != x.address)
        return ENXIO;
    if (x.never_answers != 0)
        return EREMOTEIO;
    return 0;
}

// The state for a transfer on a descriptor open for it (else EBADF), or
// null with errno set: EIO without a state, EINVAL for a transfer of
// another length than one byte.  That one is none of the expander's
// (accepting it would hide a program bug): traced, but counted as neither
// kind of transfer, as it names none (its line begins with op's word).
sim::State *transfer_state(const FakeFile &file, int refused_mode, int op, size_t count)
{
    if (file.accmode == refused_mode) {
        errno = EBADF;
        return nullptr;
    }
    sim::State *s = sim::state();
    if (s == nullptr) {
        errno = EIO;
        return nullptr;
    }
    if (count == 1)
        return s;
    refused(s, EINVAL, "%s len=%lu", sim::trace_word(*sim::op_info(op)),
            static_cast<unsigned long>(count));
    return nullptr;
}

// What a value write did to the register, for the trace: changed, the
// same value again, or not yet taken (the expander wants more writes).
void write_value(sim::Expander &x, int reg, uint8_t byte, char *fields, size_t size)
{
    ++x.value_writes;
    const uint32_t needed = x.writes_needed > 1 ? static_cast<uint32_t>(x.writes_needed) : 1;
    const uint8_t old = x.regs[reg];
    if (++x.pending[reg] < needed) {
        std::snprintf(fields, size, "reg=%d unchanged pending=%u", reg, x.pending[reg]);
        return;
    }
    x.regs[reg] = byte;
    x.pending[reg] = 0;
    if (old != byte)
        std::snprintf(fields, size, "reg=%d value=0x%02x->0x%02x", reg, old, byte);
    else
        std::snprintf(fields, size, "reg=%d unchanged", reg);
}

// The record of a fake descriptor is kept in its memfd; a store that fails
// fails the call as the bus would, with EIO.
int stored(int fd, const FakeFile &file, int rc)
{
    if (fake_store(fd, file))
        return rc;
    errno = EIO;
    return -1;
}

}  // namespace

// Without a state there is no bus to open (ENODEV).  A fault rule's errno
// stands; one without an errno gives ENOENT, as a missing device node would.
int i2c_open(int flags)
{
    sim::State *s = sim::state();
    if (s == nullptr) {
        errno = ENODEV;
        return -1;
    }
    return device_call<int>(
        s, sim::kOpI2cOpen, -1, ENOENT,
        [&] {
            FakeFile file{};
            file.kind = kFakeI2c;
            file.accmode = flags & O_ACCMODE;
            file.slave = -1;
            return fake_create(file, flags);
        },
        [&](const char *word, const char *err) {
            if (err != nullptr)
                sim::trace(s, "%s = -1 %s", word, err);
            else
                sim::trace(s, "%s = 0", word);
        });
}

// I2C_SLAVE and I2C_SLAVE_FORCE set the address of later transfers (7-bit
// addresses only, as without I2C_TENBIT); every other request is refused
// with ENOTTY, as by a driver that does not know it, and is no call of the
// bus.
int i2c_ioctl(int fd, FakeFile *file, unsigned long request, void *arg)
{
    sim::State *s = sim::state();
    if (s == nullptr) {
        errno = EIO;
        return -1;
    }
    if (request != I2C_SLAVE && request != I2C_SLAVE_FORCE)
        return refused(s, ENOTTY, "i2c_ioctl 0x%lx", request);
    const unsigned long address = reinterpret_cast<unsigned long>(arg);
    return device_call<int>(
        s, sim::kOpI2cSlave, static_cast<int32_t>(address), EIO,
        [&] {
            file->slave = static_cast<int32_t>(address);
            return stored(fd, *file, 0);
        },
        [&](const char *word, const char *err) {
            if (err != nullptr)
                sim::trace(s, "%s 0x%02lx = -1 %s", word, address, err);
            else
                sim::trace(s, "%s 0x%02lx = 0", word, address);
        },
        [&] { return address > 0x7f ? EINVAL : 0; });
}

// A write selects a register, or, right after one that did, sets its
// value.  A transfer that fails leaves no register selected.
ssize_t i2c_write(int fd, FakeFile *file, const void *buf, size_t count)
{
    sim::State *s = transfer_state(*file, O_RDONLY, sim::kOpI2cCmdWrite, count);
    if (s == nullptr)
        return -1;
    const uint8_t byte = *static_cast<const uint8_t *>(buf);
    const bool value = file->armed != 0;
    file->armed = 0;
    char fields[64] = "";
    const ssize_t rc = device_call<ssize_t>(
        s, value ? sim::kOpI2cValueWrite : sim::kOpI2cCmdWrite, value ? file->reg : byte, EIO,
        [&] {
            if (value) {
                write_value(s->expander, file->reg & 0xff, byte, fields, sizeof fields);
            } else {
                std::snprintf(fields, sizeof fields, "reg=%d", byte);
                file->reg = byte;
                file->armed = 1;
            }
            return static_cast<ssize_t>(stored(fd, *file, 1));
        },
        [&](const char *word, const char *err) {
            if (err != nullptr)
                sim::trace(s, "%s 0x%02x = -1 %s", word, byte, err);
            else
                sim::trace_fields(s, fields, "%s 0x%02x = 1", word, byte);
        },
        [&] { return transfer_error(s->expander, *file); });
    if (rc < 0)
        fake_store(fd, *file);
    return rc;
}

// A read gives the selected register's value and, like any transfer,
// leaves no register selected for a value write.
ssize_t i2c_read(int fd, FakeFile *file, void *buf, size_t count)
{
    sim::State *s = transfer_state(*file, O_WRONLY, sim::kOpI2cRead, count);
    if (s == nullptr)
        return -1;
    const int reg = file->reg & 0xff;
    file->armed = 0;
    uint8_t value = 0;
    const ssize_t rc = device_call<ssize_t>(
        s, sim::kOpI2cRead, reg, EIO,
        [&]() -> ssize_t {
            if (stored(fd, *file, 1) < 0)
                return -1;
            value = s->expander.regs[reg];
            ++s->expander.reads;
            *static_cast<uint8_t *>(buf) = value;
            return 1;
        },
        [&](const char *word, const char *err) {
            if (err != nullptr) {
                sim::trace(s, "%s = -1 %s", word, err);
                return;
            }
            char fields[16];
            std::snprintf(fields, sizeof fields, "reg=%d", reg);
            sim::trace_fields(s, fields, "%s = 1 -> 0x%02x", word, value);
        },
        [&] { return transfer_error(s->expander, *file); });
    if (rc < 0)
        fake_store(fd, *file);
    return rc;
}

void i2c_closed()
{
    ErrnoKeeper keep;
    sim::State *s = sim::state();
    if (s == nullptr)
        return;
    sim::Locked lock(s);
    sim::trace(s, "i2c_close");
}

}  // namespace preload
