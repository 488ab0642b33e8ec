package com.example.net;

import java.time.Clock;
import java.util.concurrent.TimeUnit;

/** A token bucket that refills at a fixed rate. */
public final class RateLimiter {
    private final Clock clock;
    private final double permitsPerSecond;
    private double stored;
    private long lastRefillNanos;

    public RateLimiter(Clock clock, double permitsPerSecond) {
        if (permitsPerSecond <= 0) {
            throw new IllegalArgumentException("rate must be positive: " + permitsPerSecond);
        }
        this.clock = clock;
        this.permitsPerSecond = permitsPerSecond;
        this.lastRefillNanos = nanos();
    }

    @Override
    public String toString() { return "RateLimiter[" + permitsPerSecond + "/s]"; }

    public synchronized boolean tryAcquire(int permits) {
        refill();
        if (stored < permits) {
            return false;
        }
        stored -= permits;
        return true;
    }

    private void refill() {
        long now = nanos();
        double elapsed = (now - lastRefillNanos) / (double) TimeUnit.SECONDS.toNanos(1);
        stored = Math.min(permitsPerSecond, stored + elapsed * permitsPerSecond);
        lastRefillNanos = now;
    }

    private long nanos() {
        return TimeUnit.MILLISECONDS.toNanos(clock.millis());
    }

    interface Listener {
        void onRejected(int permits);
    }
}
