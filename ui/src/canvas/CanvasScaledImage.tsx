// A small image inside a card on the canvas: drawn as fine as the view's zoom needs (in half
// steps), so that zoomed out it holds no more pixels than the screen shows. (A canvas far larger
// than its place on screen is shrunk in one step when the page is painted, and its thin lines and
// small text break up.)
import { ScaledImage, type ScaledImageProps } from './ScaledImage';
import { useCanvasImageScale } from './canvasImageScale';

export function CanvasScaledImage(props: Omit<ScaledImageProps, 'scale'>) {
  const scale = useCanvasImageScale();
  return <ScaledImage {...props} scale={scale} />;
}
