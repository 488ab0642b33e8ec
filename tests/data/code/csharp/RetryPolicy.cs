using System;
using System.Threading;
using System.Threading.Tasks;

namespace Example.Http
{
    /// <summary>Retries an operation with exponential back-off.</summary>
    public sealed class RetryPolicy
    {
        private readonly int _maxAttempts;
        private readonly TimeSpan _baseDelay;

        public RetryPolicy(int maxAttempts, TimeSpan baseDelay)
        {
            _maxAttempts = maxAttempts;
            _baseDelay = baseDelay;
        }

        public int MaxAttempts => _maxAttempts;

        [Obsolete("Use ExecuteAsync")]
        public T Execute<T>(Func<T> action) { return ExecuteAsync(() => Task.FromResult(action())).GetAwaiter().GetResult(); }

        public async Task<T> ExecuteAsync<T>(Func<Task<T>> action, CancellationToken token = default)
        {
            for (var attempt = 1; ; attempt++)
            {
                try
                {
                    return await action().ConfigureAwait(false);
                }
                catch (Exception) when (attempt < _maxAttempts)
                {
                    await Task.Delay(DelayFor(attempt), token).ConfigureAwait(false);
                }
            }
        }

        private TimeSpan DelayFor(int attempt)
        {
            var factor = Math.Pow(2, attempt - 1);
            return TimeSpan.FromMilliseconds(_baseDelay.TotalMilliseconds * factor);
        }
    }
}
