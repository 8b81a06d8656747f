import sys, os, asyncio
from pathlib import Path

print("DEBUG: sys.path = " + str(sys.path[:3]), flush=True)
velmir_path = Path(__VELMIR_PATH__)
if velmir_path.exists():
    parent_path = str(velmir_path.parent)
    sys.path.insert(0, parent_path)
    print("DEBUG: Added parent path " + parent_path, flush=True)
else:
    print("DEBUG: Path does not exist: " + str(velmir_path), flush=True)
    for fallback in (Path.home() / "PycharmProjects" / "velmir_local", Path.home() / "velmir"):
        if fallback.exists():
            sys.path.insert(0, str(fallback))
            print("DEBUG: Added fallback path " + str(fallback), flush=True)
            break
print("DEBUG: Updated sys.path = " + str(sys.path[:3]), flush=True)

# Set before any module of the agent is imported: it reads them at import time.
os.environ['LLM_API_KEY'] = __API_KEY__
os.environ['LLM_MODEL_NAME'] = __MODEL__
__BASE_URL_STATEMENT__
config_dir = __CONFIG_DIR__


async def validate():
    try:
        from velmir.core.main_agent import MainAgent
        from velmir.config import settings

        settings.model.api_key = __API_KEY__
        settings.model.name = __MODEL__
        agent = MainAgent(
            project_path=Path(config_dir),
            context_manager=None,
            safety_guard=None,
            model_config={"api_key": __API_KEY__, "name": __MODEL__, "base_url": None},
        )
        try:
            response = await asyncio.wait_for(
                agent.react_loop.model_caller([{"role": "user", "content": "hi"}]), timeout=15.0
            )
            print("VALID" if response else "INVALID", flush=True)
        except asyncio.TimeoutError:
            print("TIMEOUT", flush=True)
        except Exception as e:
            text = str(e).lower()
            if any(word in text for word in ("api", "key", "auth", "unauthorized", "401", "403")):
                print("INVALID", flush=True)
            else:
                print("ERROR:" + str(e), flush=True)
    except Exception as e:
        print("ERROR:" + str(e), flush=True)


asyncio.run(validate())
