// The chart library with only the modules the pages use.
import * as echarts from 'echarts/core';
import { BarChart, LineChart, ScatterChart, PieChart, HeatmapChart, BoxplotChart, CustomChart } from 'echarts/charts';
import {
  GridComponent,
  AxisPointerComponent,
  TooltipComponent,
  LegendComponent,
  LegendScrollComponent,
  TitleComponent,
  DataZoomInsideComponent,
  DataZoomSliderComponent,
  VisualMapContinuousComponent,
  VisualMapPiecewiseComponent,
  MarkLineComponent,
  MarkPointComponent,
  MarkAreaComponent,
  DatasetComponent,
  CalendarComponent,
} from 'echarts/components';
import { CanvasRenderer, SVGRenderer } from 'echarts/renderers';

echarts.use([
  BarChart,
  LineChart,
  ScatterChart,
  PieChart,
  HeatmapChart,
  BoxplotChart,
  CustomChart,
  GridComponent,
  AxisPointerComponent,
  TooltipComponent,
  LegendComponent,
  LegendScrollComponent,
  TitleComponent,
  DataZoomInsideComponent,
  DataZoomSliderComponent,
  VisualMapContinuousComponent,
  VisualMapPiecewiseComponent,
  MarkLineComponent,
  MarkPointComponent,
  MarkAreaComponent,
  DatasetComponent,
  CalendarComponent,
  CanvasRenderer,
  SVGRenderer,
]);

export { echarts };
