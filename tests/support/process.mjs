// Processes of a run: started, found through /proc, ended and waited for until they are all gone.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { delay, until } from './wait.mjs';

/**
 * Starts `command` with `args`; with `session` it leads a session (and process group) of its own, as a
 * desktop session or a terminal starts a program, so that a signal can reach it and everything it
 * started, and nothing else. Other options are spawn's.
 */
export function start(command, args = [], { session = false, ...options } = {}) {
  return spawn(command, args, { ...options, detached: session });
}

/** Every process below `pid`, children before grandchildren, from the kernel's children lists. */
export function descendants(pid) {
  const found = [];
  const queue = [pid];
  while (queue.length > 0) {
    const parent = queue.shift();
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${parent}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      let children = '';
      try {
        children = readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8');
      } catch {
        continue;
      }
      for (const child of children.split(/\s+/).filter(Boolean).map(Number)) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found;
}

/** The fields of /proc/<pid>/stat after the command's name (state first), or null once it is gone. */
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

/** Whether a process still runs (a zombie has ended). */
export function running(pid) {
  const fields = stat(pid);
  return fields !== null && fields[0] !== 'Z';
}

/** The kernel's name of a process (at most 15 characters, as `ps -o comm` shows it), or null. */
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

/** A process's command line, its arguments joined by spaces, or null once it is gone. */
export function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' ');
  } catch {
    return null;
  }
}

/** The running processes (zombies left out) of the session `sid`, its leader included, as { pid, name }. */
export function sessionProcesses(sid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = stat(entry);
    // state, ppid, pgrp, session
    if (fields !== null && fields[0] !== 'Z' && Number(fields[3]) === sid) {
      found.push({ pid: Number(entry), name: processName(entry) });
    }
  }
  return found;
}

/** Sends a signal, to a process or with a negative id to a process group; one already gone is no fault. */
export function signal(pid, name) {
  try {
    process.kill(pid, name);
    return true;
  } catch {
    return false;
  }
}

/**
 * Ends the processes: SIGTERM, then SIGKILL for any still there after `graceMs`; resolves once all are
 * gone, or fails after `ms` more.
 */
export async function endAll(pids, { graceMs = 10_000, ms = 30_000 } = {}) {
  for (const pid of pids) signal(pid, 'SIGTERM');
  const deadline = Date.now() + graceMs;
  while (pids.some(running) && Date.now() < deadline) await delay(50);
  for (const pid of pids.filter(running)) signal(pid, 'SIGKILL');
  await until(() => !pids.some(running), `processes ${pids.join(' ')} to end`, ms);
}

/** Ends `pid` and every process below it (taken before any is signalled), and waits until all are gone. */
export function endTree(pid, options) {
  return endAll([pid, ...descendants(pid)].filter(running), options);
}

/** Resolves with { code, signal } once a child process has exited; fails after `ms`. */
export function exited(child, ms = 30_000) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out waiting for process ${child.pid} to exit`)), ms);
    child.once('exit', (code, sig) => {
      clearTimeout(timer);
      resolve({ code, signal: sig });
    });
  });
}
