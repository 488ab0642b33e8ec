import { EventEmitter } from "events";

export type Handler<T> = (payload: T) => void | Promise<void>;

export interface Subscription {
  unsubscribe(): void;
}

const noop = (): void => {};

export const formatTopic = (topic: string, scope?: string): string => {
  return scope ? `${scope}:${topic}` : topic;
};

export class EventBus<Events extends Record<string, unknown>> {
  #emitter = new EventEmitter();
  private readonly handlers = new Map<keyof Events, Set<Handler<any>>>();

  constructor(private readonly name: string) {}

  get size(): number { return this.handlers.size; }

  on<K extends keyof Events>(topic: K, handler: Handler<Events[K]>): Subscription {
    const set = this.handlers.get(topic) ?? new Set();
    set.add(handler);
    this.handlers.set(topic, set);
    return { unsubscribe: () => { set.delete(handler); } };
  }

  async emit<K extends keyof Events>(topic: K, payload: Events[K]): Promise<number> {
    const set = this.handlers.get(topic);
    if (!set) {
      return 0;
    }
    await Promise.all([...set].map((h) => h(payload)));
    this.#notify(String(topic));
    return set.size;
  }

  #notify(topic: string): void {
    this.#emitter.emit("emitted", formatTopic(topic, this.name));
  }

  handle = async (topic: keyof Events): Promise<void> => {
    noop();
    await this.emit(topic, undefined as never);
  };
}

export default function createBus<E extends Record<string, unknown>>(name: string): EventBus<E> {
  return new EventBus<E>(name);
}
