/*
 * quorel_rt.h: the exchange between the real-time audio thread and the rest of Quorel.
 *
 * Plain C-compatible free functions over opaque heap records:
 *   - quorel_ring: a lock-free single-producer/single-consumer ring of float samples, always
 *     written for two tracks (microphone, system) in one transaction so both stay aligned;
 *   - quorel_track_stats: a per-track peak meter;
 *   - quorel_engine_stats: engine counters (first-frame time, callback counts);
 *   - quorel_event_queue: a lock-free single-producer/single-consumer queue of fixed-size events.
 *
 * Threading: the real-time thread is the only producer of rings and events; one consumer thread
 * (the recording writer) is the only reader of them. Peak meters may be offered to and taken from
 * concurrently. Objects are created and destroyed outside the real-time thread; every other
 * function is wait-free: no locks, no allocation, no system calls, no logging.
 *
 * Every function accepts null object pointers: they do nothing and return 0 / false / code 3.
 */
#ifndef QUOREL_RT_H
#define QUOREL_RT_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quorel_ring quorel_ring;
typedef struct quorel_track_stats quorel_track_stats;
typedef struct quorel_engine_stats quorel_engine_stats;
typedef struct quorel_event_queue quorel_event_queue;

/* One event handed from the real-time thread to the writer. 24 bytes, no padding. */
typedef struct quorel_event {
    uint32_t type;     /* one of QUOREL_EVENT_* */
    uint32_t track;    /* QUOREL_TRACK_*: which ring lacked room, or 0 for both / not applicable */
    uint64_t position; /* timeline frame where the event happened */
    uint64_t frames;   /* length of the gap / drop / callback in frames */
} quorel_event;

#ifdef __cplusplus
static_assert(sizeof(quorel_event) == 24, "quorel_event must stay 24 bytes");
#else
_Static_assert(sizeof(quorel_event) == 24, "quorel_event must stay 24 bytes");
#endif

/* Event types. */
enum {
    QUOREL_EVENT_GAP = 1,      /* gap in the device timeline, filled with silence */
    QUOREL_EVENT_OVERFLOW = 2, /* the rings had no room, audio was dropped */
    QUOREL_EVENT_MALFORMED = 3 /* unreadable input layout; written with silent channels */
};

/* Event track values. */
enum {
    QUOREL_TRACK_BOTH = 0,  /* both tracks, or not applicable */
    QUOREL_TRACK_FIRST = 1, /* only the first ring (microphone) */
    QUOREL_TRACK_SECOND = 2 /* only the second ring (system) */
};

/* Results of quorel_ring_write_pair and quorel_ring_write_zeros_pair. Whenever the result is not
 * QUOREL_WRITE_OK, neither ring was changed. */
enum {
    QUOREL_WRITE_OK = 0,          /* written to both rings (also for 0 frames: nothing written) */
    QUOREL_WRITE_FIRST_FULL = 1,  /* the first ring lacks room */
    QUOREL_WRITE_SECOND_FULL = 2, /* the second ring lacks room */
    QUOREL_WRITE_REJECTED = 3     /* both lack room, or a pointer is null or a channel count 0 */
};

/* ---- Sample rings --------------------------------------------------------------------------- */

/* Creates an empty ring. The capacity (in samples) is rounded up to a power of two, at least 2:
 * 1 -> 2, 3 -> 4, 1440000 -> 2097152. Returns null for a capacity below 1 or when out of memory. */
quorel_ring* quorel_ring_create(int32_t capacity);

/* Frees the ring and its storage. Null is accepted. */
void quorel_ring_destroy(quorel_ring* ring);

/* Producer side. Appends `frames` interleaved frames to both rings as one transaction:
 * frames * channels1 floats from samples1 to ring1 and frames * channels2 floats from samples2 to
 * ring2. Room in both rings is checked before anything is copied, so a frame range ends up either
 * in both rings or in neither. Ring 1 is published before ring 2. ring1 and ring2 must be
 * different rings. Returns one of QUOREL_WRITE_*. */
int32_t quorel_ring_write_pair(quorel_ring* ring1, const float* samples1, uint32_t channels1,
                               quorel_ring* ring2, const float* samples2, uint32_t channels2,
                               uint32_t frames);

/* Producer side. As quorel_ring_write_pair, appending silence (zeros). */
int32_t quorel_ring_write_zeros_pair(quorel_ring* ring1, uint32_t channels1, quorel_ring* ring2,
                                     uint32_t channels2, uint32_t frames);

/* Consumer side. Moves up to maxSamples of the oldest samples to destination and returns how many
 * were moved (fewer when fewer are stored; 0 for a null argument). Never waits. */
uint32_t quorel_ring_read(quorel_ring* ring, float* destination, uint32_t maxSamples);

/* Consumer side, read-only. Samples stored and not yet read. Since every write covers whole
 * frames, the samples written so far (samples read + this) are always a whole number of frames;
 * the consumer's own partial reads may still leave a split frame at the front. */
uint32_t quorel_ring_available(const quorel_ring* ring);

/* Read-only, any thread. The ring's capacity in samples after rounding (0 for null). */
uint32_t quorel_ring_capacity(const quorel_ring* ring);

/* ---- Peak meters ---------------------------------------------------------------------------- */

quorel_track_stats* quorel_track_stats_create(void);
void quorel_track_stats_destroy(quorel_track_stats* stats);

/* Raises the stored peak to value if value is larger. Values that are not > 0 (zero, negative,
 * NaN) are ignored. */
void quorel_stats_offer_peak(quorel_track_stats* stats, float value);

/* Returns the stored peak (0 = silence) and resets it to 0 in the same atomic step. */
float quorel_stats_take_peak(quorel_track_stats* stats);

/* ---- Engine counters ------------------------------------------------------------------------ */

quorel_engine_stats* quorel_engine_stats_create(void);
void quorel_engine_stats_destroy(quorel_engine_stats* stats);

/* Stores the host time of the first captured frame; only the first call with a non-zero time has
 * an effect. */
void quorel_engine_set_first_frame_nanos(quorel_engine_stats* stats, uint64_t nanos);

/* The stored first-frame time in host nanoseconds, or 0 when none is stored yet. */
uint64_t quorel_engine_first_frame_nanos(const quorel_engine_stats* stats);

/* Counts one audio callback, and one empty callback when `empty` is true. */
void quorel_engine_count_callback(quorel_engine_stats* stats, bool empty);

uint64_t quorel_engine_callbacks(const quorel_engine_stats* stats);
uint64_t quorel_engine_empty_callbacks(const quorel_engine_stats* stats);

/* ---- Event queue ---------------------------------------------------------------------------- */

/* Creates an empty queue; the capacity (in events) is rounded as for rings. Null for a capacity
 * below 1 or when out of memory. */
quorel_event_queue* quorel_event_queue_create(int32_t capacity);

/* Frees the queue. Null is accepted. */
void quorel_event_queue_destroy(quorel_event_queue* queue);

/* Producer side. Appends one event; returns false when the queue is null or full. An event
 * refused because the queue is full is counted as lost. */
bool quorel_event_queue_push(quorel_event_queue* queue, uint32_t type, uint32_t track,
                             uint64_t position, uint64_t frames);

/* Consumer side. Moves the oldest event to *out and returns true, or returns false when the
 * queue is empty or an argument is null (out is then left alone). */
bool quorel_event_queue_pop(quorel_event_queue* queue, quorel_event* out);

/* Any thread. Events refused so far because the queue was full (0 for null). */
uint64_t quorel_event_queue_lost(const quorel_event_queue* queue);

#ifdef __cplusplus
}
#endif

#endif /* QUOREL_RT_H */
