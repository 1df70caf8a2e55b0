// The command line the page copies, run as a user would paste it: for
// picture names with percent signs, quotes, spaces and a leading dash, the
// command renders that picture and writes exactly the file the page names.
// Usage: node command_test.js SCENE_RUNNER GLIMMERFLIGHT CONTROLS_JS SAMPLE_PNG
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');

const [sceneRunner, glimmerflight, controlsJs, sample] = process.argv.slice(2).map((a) => path.resolve(a));
const C = require(controlsJs);
const controls = JSON.parse(execFileSync(sceneRunner, ['--controls'], { encoding: 'utf8' }));
const raws = controls.map((c) => c.default);

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok: ' : 'FAILED: ') + what);
  if (!ok) failures++;
}

const names = ['50%done.png', '100%.png', '%d.png', '%04d.png', 'a%%b.png', "it's 5% -x.png", '-o.png', 'plain.png'];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerflight-command-'));
try {
  for (const name of names) {
    const folder = fs.mkdtempSync(path.join(work, 'run-'));
    fs.copyFileSync(sample, path.join(folder, name));
    const view = { frame: 2, fps: { num: 24, den: 1 }, depth: 8, background: '#000000', input: name,
      output: C.outputNameFor(name, 2) };
    const command = C.commandLine(controls, raws, view);
    const run = spawnSync('sh', ['-c', command], { cwd: folder, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
      env: Object.assign({}, process.env, { PATH: path.dirname(glimmerflight) + ':' + process.env.PATH }) });
    check(run.status === 0, name + ': the command ran: ' + command + ' ' + (run.stderr || '').trim());
    const made = fs.readdirSync(folder).filter((f) => f !== name).sort();
    check(made.length === 1 && made[0] === view.output,
      name + ': it wrote ' + JSON.stringify(view.output) + ' and nothing else (' + JSON.stringify(made) + ')');
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
