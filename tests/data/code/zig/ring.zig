const std = @import("std");

/// A fixed-size ring of bytes.
pub fn Ring(comptime size: usize) type {
    return struct {
        const Self = @This();

        buf: [size]u8 = undefined,
        head: usize = 0,
        len: usize = 0,

        /// Appends one byte, overwriting the oldest when full.
        pub fn push(self: *Self, byte: u8) void {
            self.buf[(self.head + self.len) % size] = byte;
            if (self.len < size) {
                self.len += 1;
            } else {
                self.head = (self.head + 1) % size;
            }
        }

        pub fn pop(self: *Self) ?u8 {
            if (self.len == 0) return null;
            const byte = self.buf[self.head];
            self.head = (self.head + 1) % size;
            self.len -= 1;
            return byte;
        }
    };
}

test "ring keeps the newest bytes" {
    var ring = Ring(2){};
    ring.push(1);
    ring.push(2);
    ring.push(3);
    try std.testing.expectEqual(@as(?u8, 2), ring.pop());
}
