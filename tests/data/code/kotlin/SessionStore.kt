package com.example.auth

import java.time.Instant
import java.util.concurrent.ConcurrentHashMap

data class Session(val id: String, val user: String, val expires: Instant)

class SessionStore(private val ttlSeconds: Long) {
    private val sessions = ConcurrentHashMap<String, Session>()

    constructor() : this(3600) {
        println("session store with the default lifetime")
    }

    @Synchronized
    fun open(user: String, now: Instant = Instant.now()): Session {
        val session = Session(newId(), user, now.plusSeconds(ttlSeconds))
        sessions[session.id] = session
        return session
    }

    fun find(id: String, now: Instant = Instant.now()): Session? {
        val session = sessions[id] ?: return null
        if (session.expires.isBefore(now)) {
            sessions.remove(id)
            return null
        }
        return session
    }

    fun size(): Int { return sessions.size }

    fun describe() = "SessionStore(${sessions.size} open)"

    private fun newId(): String {
        val bytes = ByteArray(16)
        java.security.SecureRandom().nextBytes(bytes)
        return bytes.joinToString("") { "%02x".format(it) }
    }
}
