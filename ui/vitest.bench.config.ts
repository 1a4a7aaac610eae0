import { defineConfig } from "vitest/config";

// Benchmarks of the page against the real core, run by `make bench`; they
// print "RESULT key value" lines for bench/report.sh.
export default defineConfig({
  test: {
    include: ["tests/bench/**/*.test.ts"],
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
