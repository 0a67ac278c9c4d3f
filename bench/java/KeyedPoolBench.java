// commons-pool2's keyed pool, borrowObject(key) + returnObject(key, obj) with one key
// and one trivial pooled object, timed for the side-by-side run with pool_bench
// (scripts/bench-commons-pool2.sh). Debian packages no JMH, so this is a hand harness:
// warm-up rounds first (the JIT compiles the loop before it is timed), then timed
// rounds of many pairs each, a sink that keeps every borrowed object alive, and the
// median of the rounds.
//
//   java -cp CLASSES:/usr/share/java/commons-pool2.jar KeyedPoolBench
//       [--warmup N] [--rounds N] [--round-ms MS] [--verbose]
//
// Prints one line: "median_ns X rounds N pairs_per_round P" (ns per borrow+return pair).
// With --verbose each round's figure goes to standard error as well.

import java.util.Arrays;
import org.apache.commons.pool2.BaseKeyedPooledObjectFactory;
import org.apache.commons.pool2.PooledObject;
import org.apache.commons.pool2.impl.DefaultPooledObject;
import org.apache.commons.pool2.impl.GenericKeyedObjectPool;

public final class KeyedPoolBench {
  private static final Integer KEY = 1;

  /** What the pool hands out: as little as an object can be. */
  static final class Item {
    final int key;

    Item(int key) { this.key = key; }
  }

  static final class ItemFactory extends BaseKeyedPooledObjectFactory<Integer, Item> {
    @Override
    public Item create(Integer key) {
      return new Item(key);
    }

    @Override
    public PooledObject<Item> wrap(Item item) {
      return new DefaultPooledObject<>(item);
    }
  }

  /**
   * Takes what the loop produced so the JIT cannot prove it unused: each value is
   * compared with a volatile field it never equals, so the read cannot be dropped and
   * the value must really exist.
   */
  static final class Sink {
    private volatile Object never = new Object();
    private Object kept;

    void consume(Object o) {
      if (o == never) kept = o;
    }
  }

  /** The measured work: {@code pairs} borrow+return pairs on one key. */
  static void run(GenericKeyedObjectPool<Integer, Item> pool, long pairs, Sink sink)
      throws Exception {
    for (long i = 0; i < pairs; ++i) {
      final Item item = pool.borrowObject(KEY);
      sink.consume(item);
      pool.returnObject(KEY, item);
    }
  }

  /** Nanoseconds per pair over one round of {@code pairs}. */
  static double round(GenericKeyedObjectPool<Integer, Item> pool, long pairs, Sink sink)
      throws Exception {
    final long start = System.nanoTime();
    run(pool, pairs, sink);
    return (double) (System.nanoTime() - start) / pairs;
  }

  static double median(double[] values) {
    final double[] v = values.clone();
    Arrays.sort(v);
    final int n = v.length;
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  public static void main(String[] args) throws Exception {
    int warmup = 10;
    int rounds = 10;
    long roundMs = 250;
    boolean verbose = false;
    for (int i = 0; i < args.length; ++i) {
      switch (args[i]) {
        case "--warmup" -> warmup = Integer.parseInt(args[++i]);
        case "--rounds" -> rounds = Integer.parseInt(args[++i]);
        case "--round-ms" -> roundMs = Long.parseLong(args[++i]);
        case "--verbose" -> verbose = true;
        default -> {
          System.err.println("KeyedPoolBench: unknown argument " + args[i]);
          System.exit(2);
        }
      }
    }
    if (warmup < 1 || rounds < 1 || roundMs < 1) {
      System.err.println("KeyedPoolBench: --warmup, --rounds and --round-ms must be at least 1");
      System.exit(2);
    }

    final Sink sink = new Sink();
    // The library's defaults: what a caller gets without tuning.
    try (GenericKeyedObjectPool<Integer, Item> pool =
        new GenericKeyedObjectPool<>(new ItemFactory())) {
      // The first borrow creates the object; every later one takes it from idle.
      pool.returnObject(KEY, pool.borrowObject(KEY));

      // Warm-up: grows the round until it lasts roundMs, so the timed rounds are
      // long enough for the clock and the loop is compiled before they start.
      long pairs = 10_000;
      for (int w = 0; w < warmup; ++w) {
        final double ns = round(pool, pairs, sink);
        final long fit = (long) (roundMs * 1e6 / ns);
        pairs = Math.max(pairs, fit);
        if (verbose) System.err.printf("warm-up %d: %.1f ns/pair%n", w + 1, ns);
      }

      final double[] perRound = new double[rounds];
      for (int r = 0; r < rounds; ++r) {
        perRound[r] = round(pool, pairs, sink);
        if (verbose) System.err.printf("round %d: %.1f ns/pair%n", r + 1, perRound[r]);
      }

      // A round that made objects or lost one timed creation, not reuse.
      if (pool.getCreatedCount() != 1 || pool.getDestroyedCount() != 0
          || pool.getNumIdle(KEY) != 1) {
        System.err.printf("KeyedPoolBench: the pool made %d objects and destroyed %d;"
                + " the figures are not of reuse%n",
            pool.getCreatedCount(), pool.getDestroyedCount());
        System.exit(1);
      }
      System.out.printf("median_ns %.2f rounds %d pairs_per_round %d%n", median(perRound),
          rounds, pairs);
    }
  }
}
