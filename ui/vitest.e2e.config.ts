import { defineConfig } from "vitest/config";

// Browser suites: real Chromium through playwright-core, one file at a time
// (they share the machine's two cores with everything else).
export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 90_000,
    fileParallelism: false,
  },
});
