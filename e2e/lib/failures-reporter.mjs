// Repeats every failed test, with its error, after the run: a log cut to its first and last lines
// (as CI shows it) then still says why each one failed.
export default async function* failures(source) {
  const failed = [];
  for await (const event of source) {
    if (event.type !== 'test:fail') continue;
    const { name, details, todo, file } = event.data;
    // A suite fails with its tests; only the tests themselves are listed.
    if (todo || details?.type === 'suite') continue;
    const error = details?.error;
    const cause = error?.cause ?? error;
    const text = String(cause?.message ?? cause ?? 'unknown failure').split('\n').slice(0, 6).join('\n    ');
    failed.push(`- ${name}${file ? ` (${file.split('/').pop()})` : ''}\n    ${text}`);
  }
  if (failed.length) yield `\n# failed end-to-end tests (${failed.length}):\n${failed.join('\n')}\n`;
}
