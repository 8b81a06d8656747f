"""A project folder holding a long stored session, the way the agent leaves one on disk.

make_project(folder, messages) writes <folder>/.velmir/sessions/ with two sessions: a short recent one
(the one a project opens on) and a long one of `messages` messages that ends with LAST_MARKER. The long
session mixes what a working agent stores: user turns, assistant turns with reasoning and tool calls,
tool results with multi-line output, and plain assistant answers with Markdown.
"""

import json
import random
import time
from pathlib import Path

LONG_ID = "20260101_000000_bench0"
SHORT_ID = "20260102_000000_bench1"
LAST_MARKER = "bench-last-message-marker"
OBSERVATION_ID = "20251231_000000_bench2"
OBSERVATION_MARKER = "bench-after-the-big-observation"


def _messages(count, rng):
    out = []
    t = time.time() - 86400
    turn = 0
    while len(out) < count:
        turn += 1
        t += 30
        out.append({"role": "user", "content": f"Turn {turn}: please fix the failing test in module_{turn % 37}.py",
                    "timestamp": t})
        for step in range(rng.randint(1, 4)):
            args = json.dumps({"path": f"src/module_{(turn + step) % 37}.py", "start": step * 40})
            out.append({"role": "assistant", "content": "",
                        "reasoning_content": f"I should look at module_{turn % 37} around line {step * 40}; "
                                             "the error says the value is None where a list was expected.",
                        "tool_calls": [{"id": f"call_{turn}_{step}", "type": "function",
                                        "function": {"name": "read_file", "arguments": args}}],
                        "timestamp": t})
            body = "\n".join(f"{step * 40 + i:4d}  value = compute_{i}(items[{i}])" for i in range(12))
            out.append({"role": "tool", "tool_call_id": f"call_{turn}_{step}", "content": body, "timestamp": t})
        out.append({"role": "assistant",
                    "content": f"Thought: The bug in `module_{turn % 37}` is fixed.\n\n"
                               "- guarded the `None` case\n- added a test\n\n```python\nassert f([]) == []\n```",
                    "timestamp": t})
    out = out[:count]
    out[-1] = {"role": "assistant", "content": f"Thought: all done. {LAST_MARKER}", "timestamp": t + 1}
    return out


def make_project(folder, messages=5000, seed=7):
    folder = Path(folder)
    sessions = folder / ".velmir" / "sessions"
    sessions.mkdir(parents=True, exist_ok=True)
    now = time.time()
    index = {
        LONG_ID: {"title": "long session", "created_at": now - 86400, "last_activity": now - 3600,
                  "status": "active", "cache_hit_rate": 0.5, "total_cost": 1.25, "last_context_tokens": 90000,
                  "calls": messages // 3},
        SHORT_ID: {"title": "short session", "created_at": now - 60, "last_activity": now - 30,
                   "status": "active", "cache_hit_rate": 0, "total_cost": 0, "last_context_tokens": 0,
                   "calls": 1},
    }
    (sessions / "sessions_index.json").write_text(json.dumps(index, indent=2))
    long_file = sessions / f"{LONG_ID}.json"
    long_file.write_text(json.dumps({"session_id": LONG_ID, "title": "long session",
                                     "messages": _messages(messages, random.Random(seed))},
                                    ensure_ascii=False, indent=2))
    short = [{"role": "user", "content": "hello", "timestamp": now - 40},
             {"role": "assistant", "content": "Thought: hello to you too.", "timestamp": now - 30}]
    (sessions / f"{SHORT_ID}.json").write_text(json.dumps({"session_id": SHORT_ID, "title": "short session",
                                                           "messages": short}))
    return long_file


def add_observation_session(folder, size, session_id=OBSERVATION_ID, age_days=2):
    """Adds a session, older than the others, whose one tool result is `size` bytes of lines of 100
    characters, followed by a thought ending in OBSERVATION_MARKER."""
    sessions = Path(folder) / ".velmir" / "sessions"
    index_file = sessions / "sessions_index.json"
    index = json.loads(index_file.read_text())
    now = time.time() - (age_days - 2) * 86400
    index[session_id] = {"title": "big observation", "created_at": now - 2 * 86400,
                             "last_activity": now - 2 * 86400, "status": "active", "cache_hit_rate": 0,
                             "total_cost": 0, "last_context_tokens": 0, "calls": 1}
    index_file.write_text(json.dumps(index, indent=2))
    body = "".join(f"{i:09d} " + "o" * 89 + "\n" for i in range(size // 100))
    messages = [{"role": "user", "content": "read the build log", "timestamp": now},
                {"role": "assistant", "content": "Thought: reading it",
                 "tool_calls": [{"id": "call_1", "type": "function",
                                 "function": {"name": "read_file", "arguments": "{\"path\": \"build.log\"}"}}],
                 "timestamp": now},
                {"role": "tool", "tool_call_id": "call_1", "content": body, "timestamp": now},
                {"role": "assistant", "content": f"Thought: read. {OBSERVATION_MARKER}", "timestamp": now}]
    (sessions / f"{session_id}.json").write_text(json.dumps({"session_id": session_id,
                                                                 "title": "big observation",
                                                                 "messages": messages}))
