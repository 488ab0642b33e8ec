import Foundation

/// Runs an action at most once per interval.
final class Throttle {
    private let interval: TimeInterval
    private var lastRun: Date?

    init(interval: TimeInterval) {
        self.interval = interval
    }

    var isIdle: Bool { lastRun == nil }

    @discardableResult
    func run(now: Date = Date(), _ action: () -> Void) -> Bool {
        if let last = lastRun, now.timeIntervalSince(last) < interval {
            return false
        }
        lastRun = now
        action()
        return true
    }

    func reset() { lastRun = nil }

    func describe() -> String {
        let message = """
            Throttle(interval: \(interval))
              last run: \(String(describing: lastRun))
            """
        return message
    }
}
