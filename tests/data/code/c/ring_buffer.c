/*
 * Byte ring buffer whose head and tail counters only grow: the number of used bytes is head minus
 * tail, and each slot index is taken modulo size. Writes copy only what fits and reads copy only
 * what is held; main only checks that an argument was given.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define RB_CHECK(rb, ret) \
    do { \
        if ((rb) == NULL || (rb)->data == NULL) \
            return (ret); \
    } while (0)

static const char usage[] = "usage: ring [-n size] \
    [-v] file...";

struct ring_buffer {
    unsigned char *data;
    size_t head, tail, size;
};

static inline size_t rb_used(const struct ring_buffer *rb) { return rb->head - rb->tail; }

static inline size_t rb_free(const struct ring_buffer *rb)
{
    return rb->size - rb_used(rb);
}

size_t rb_write(struct ring_buffer *rb, const void *src, size_t len)
{
    RB_CHECK(rb, 0);
    /* Example: with size 8, head 10 and tail 4, 2 bytes are free, so a 5-byte write copies 2 bytes
       into slots 2 and 3. */
    size_t n = len < rb_free(rb) ? len : rb_free(rb);
    for (size_t i = 0; i < n; i++) {
        rb->data[(rb->head + i) % rb->size] = ((const unsigned char *)src)[i];
    }
    rb->head += n;
    return n;
}

size_t rb_read(struct ring_buffer *rb, void *dst, size_t len)
{
    RB_CHECK(rb, 0);
    size_t n = len < rb_used(rb) ? len : rb_used(rb);
    for (size_t i = 0; i < n; i++) {
        ((unsigned char *)dst)[i] = rb->data[(rb->tail + i) % rb->size];
    }
    rb->tail += n;
    return n;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "%s\n", usage);
        return 2;
    }
    return 0;
}
