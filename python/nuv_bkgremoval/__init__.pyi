import os
from typing import Any, Literal, Optional, Union

import numpy
import numpy.typing

__version__: str
BACKGROUNDS: tuple[str, ...]

Strength = Union[int, Literal["auto"], None]
Background = Literal["auto", "global", "local"]
# Anything numpy.asarray views as uint8 samples shaped (H, W) or (H, W, 3).
Page = Union[numpy.typing.NDArray[numpy.uint8], numpy.typing.ArrayLike]
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

def whiten(
    image: Page,
    strength: Strength = "auto",
    background: Background = "auto",
    out: Optional[Any] = None,
    *,
    dpi: Optional[int] = None,
) -> numpy.typing.NDArray[numpy.uint8]: ...
def propose_strength(
    image: Page, background: Background = "auto", *, dpi: Optional[int] = None
) -> int: ...
def whiten_file(src: Path, dst: Optional[Path] = None, **options: Any) -> list[str]: ...
